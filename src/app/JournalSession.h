// The journal of one run of a command: it applies what an interrupted run left beside the
// archive before anything reads the archive, watches the archive while the command changes it,
// and commits, or brings the file back, once the command's catalog is flushed. The sentences
// the user reads about journals are worded here.
#pragma once

#include "archive/Journal.h"

#include <string>

class CDatFileBase;

class CJournalSession {
public:
    explicit CJournalSession(const std::string& archivePath);
    ~CJournalSession();
    CJournalSession(const CJournalSession&) = delete;
    CJournalSession& operator=(const CJournalSession&) = delete;

    // Applies a journal left beside the archive. Fills in what to say (said: a line of its own;
    // error: an error line) and returns false when the command must not go on.
    bool RecoverLeftover(std::string& said, std::string& error);

    // The archive's changes go through the journal from now on, until this object ends.
    void Attach(CDatFileBase& archive);
    // After the flush: the changes are committed, or, after a failed flush or moves that failed
    // half-way, the file is brought back to where it was or the moves are finished. May raise.
    void Finish(bool flushed);

private:
    std::string m_archivePath;
    CJournal m_journal;
    CDatFileBase* m_archive = nullptr;
};
