// The parts of the file-system services that are the same on every system.
#include "platform/FileSystem.h"

std::vector<std::string> PathComponents(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            std::string part = path.substr(start, i - start);
            start = i + 1;
            if (!part.empty() && part != ".")
                parts.push_back(std::move(part));
        }
    return parts;
}
