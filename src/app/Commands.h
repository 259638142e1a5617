// The five commands. Each reads the option record, works on the archive through the archive
// interface only, and returns its exit status.
#pragma once

#include "app/Options.h"

class CDatFileBase;

int ListCommand(const OptionRecord& options, CDatFileBase& archive);
int AddCommand(const OptionRecord& options, CDatFileBase& archive);
int ExtractCommand(const OptionRecord& options, CDatFileBase& archive);
int DeleteCommand(const OptionRecord& options, CDatFileBase& archive);
int ShrinkCommand(const OptionRecord& options, CDatFileBase& archive);

// Status of a command that stopped on a raised error.
int FailureStatus(int command);

// Text as the program prints it; every name and path printed goes through here. When standard
// output is a terminal it is ShownOnTerminal, so that a name cannot move the cursor, fake lines
// or set the window title; in a pipe or file every byte stays as it is, so that scripts see the
// exact names. Decided once.
std::string Displayed(const std::string& text);
// Text as a terminal may be given it: the control characters (C0, DEL, and U+0080-U+009F written
// in UTF-8) become one "?" each, as does every byte 0x80-0x9F that is no part of a valid UTF-8
// sequence (an 8-bit terminal's controls, such as 0x9B, which starts a control sequence). Valid
// UTF-8 and the other bytes above 0x9F (letters of 8-bit code pages) stay.
std::string ShownOnTerminal(const std::string& text);

// Per-entry lines ("Adding: %s" ...) are begun without a line end and completed later; when an
// error is raised in between, the driver completes the line before it reports the error.
void BeginEntryLine(const char* verb, const std::string& name);
void EndEntryLine(const char* text);
bool EntryLineOpen();

// Prints what the archive reports while a flush makes room for its catalog: "Freeing space for
// catalog...", a "Moved: %u of %u byte(s)" line that rewrites itself ("\r"), "Space are freed.".
void PrintCatalogRoom(CDatFileBase& archive);
