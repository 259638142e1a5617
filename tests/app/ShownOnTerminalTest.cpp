/*
 * Compares what ShownOnTerminal returns for raw byte strings with the exact bytes expected. A
 * well-formed UTF-8 character is judged as a whole, so a two-byte control gives one "?"; bytes
 * outside such a sequence are judged singly, and those from 0x80 to 0x9F each give one.
 */
#include "app/Commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a terminal is given of a name: control characters of every kind as "?", text as it is.
TEST(ShownOnTerminalTest, ControlCharactersBecomeQuestionMarksAndTextStays)
{
    struct Case {
        const char* What;
        std::string Text;
        std::string Shown;
    };
    // Octal escapes end after three digits, whereas "\x9b2" would take the "2" into the escape.
    // The NUL is appended separately because a string built from a plain literal ends at it.
    const std::vector<Case> cases = {
        {"plain", "gfx\\unit.img", "gfx\\unit.img"},
        {"empty", "", ""},
        {"C0 bytes and DEL", std::string("a\x1b[31mb\r\n\t", 10) + std::string(1, '\0') + "\x7f", "a?[31mb?????"},
        {"0x9B alone (8-bit CSI)", "x\2332Jy", "x?2Jy"},
        {"every byte 0x80-0x9F alone", "\x80\x85\x8d\x9f", "????"},
        {"UTF-8 letters whose last byte is 0x80-0x9F", "\xc3\x80\xd1\x80\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\x80\xd1\x80\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"U+009B written in UTF-8 is a control too", "a\302\233b\302\205", "a?b?"},
        {"U+00A0 and up stay", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        {"8-bit letters stay", "caf\xe9 \xff\xa0", "caf\xe9 \xff\xa0"},
        {"a cut sequence: the lead stays, the 0x9B after it does not", "\xe2\x9b", "\xe2?"},
        {"a cut sequence at the end", "ab\xe2\x82", "ab\xe2?"},
        {"overlong form of ESC", "\xc0\x9b", "\xc0?"},
        {"overlong three bytes", "\xe0\x80\x9b", "\xe0??"},
        {"surrogate", "\xed\xa0\x80", "\xed\xa0?"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
        {"lead bytes with nothing after them", "\xc3", "\xc3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownOnTerminal(c.Text), c.Shown) << c.What;
}

} // namespace
