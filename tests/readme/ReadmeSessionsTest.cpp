// Runs the console sessions of README.md and compares every command's output with the text that
// stands below it, so that the README cannot drift from the program.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Step {
    std::string Command;
    std::string Expected;
    int Line;
};

// Every ```console block: lines beginning "$ " are commands, the lines up to the next command or
// the end of the block their expected output.
std::vector<Step> ReadSessions(const std::string& readme)
{
    std::vector<Step> steps;
    std::istringstream in(readme);
    std::string line;
    bool inBlock = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!inBlock) {
            inBlock = line == "```console";
            continue;
        }
        if (line == "```") {
            inBlock = false;
        } else if (line.rfind("$ ", 0) == 0) {
            steps.push_back({line.substr(2), "", number});
        } else if (!steps.empty()) {
            steps.back().Expected += line + "\n";
        }
    }
    return steps;
}

// What a terminal shows: a carriage return sends the cursor back, and later text overwrites.
std::string AsDisplayed(const std::string& output)
{
    std::string shown, line;
    size_t column = 0;
    for (char c : output) {
        if (c == '\n') {
            shown += line + "\n";
            line.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    return shown + line;
}

TEST(Readme, SessionsShowTheProgramsOwnOutput)
{
    const std::string readme = test::ReadText(VDAT_README);
    const std::vector<Step> steps = ReadSessions(readme);
    ASSERT_GE(steps.size(), 10u) << "the README's sessions were not found";
    test::ScratchDir dir;
    const std::string binaryDir = std::string(VDAT_BINARY).substr(0, std::string(VDAT_BINARY).rfind('/'));
    for (const Step& step : steps) {
        const std::string script = "PATH='" + binaryDir + "':\"$PATH\"; " + step.Command;
        test::RunResult r = test::Run("/bin/sh", {"-c", script}, dir.Path());
        EXPECT_EQ(r.Status, 0) << "README line " << step.Line << ": " << step.Command << "\n" << r.Errors;
        EXPECT_EQ(AsDisplayed(r.Output), step.Expected) << "README line " << step.Line << ": " << step.Command;
    }
}

} // namespace
