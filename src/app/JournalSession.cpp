/*
 * Turns the outcome of journal recovery into the sentences the user reads, and ties one journal to
 * the archive a command changes. RecoverLeftover runs before the archive is opened and decides
 * whether the run goes on. Attach then hands the journal to the archive, and Finish, called after
 * the flush, commits the changes or recovers the file.
 */
#include "app/JournalSession.h"

#include "archive/DatFileBase.h"

CJournalSession::CJournalSession(const std::string& archivePath) : m_archivePath(archivePath), m_journal(archivePath) {}

CJournalSession::~CJournalSession()
{
    // The archive objects outlive this session, so the pointer to m_journal is taken back before
    // that member is destroyed.
    if (m_archive)
        m_archive->UseJournal(nullptr);
}

bool CJournalSession::RecoverLeftover(std::string& said, std::string& error)
{
    using Result = JournalRecovery::Result;
    const JournalRecovery r = CJournal::RecoverArchive(m_archivePath);
    const std::string& archive = r.ArchivePath;
    const std::string& journal = r.JournalPath;
    switch (r.What) {
    // Both strings stay empty here, so the driver prints nothing and goes on.
    case Result::None:
    case Result::Busy:
        return true;
    case Result::RemovedIncomplete:
        said = "Recovered " + archive + ": removed an incomplete journal";
        break;
    case Result::Undone:
        said = "Recovered " + archive + ": undid an interrupted change";
        break;
    case Result::Finished:
        said = "Recovered " + archive + ": finished an interrupted move";
        break;
    case Result::NoArchive:
        error = journal + " belongs to no archive " + archive + "; left in place";
        return false;
    case Result::Foreign:
        error = journal + " does not belong to " + archive + " as it is now; left in place";
        return false;
    case Result::Damaged:
        error = journal + " is damaged, and " + archive + " shows that its change began; " + archive +
                " was not touched, and the journal is left in place";
        return false;
    case Result::NotWritable:
        error = "Unable recover file " + archive + ": an interrupted change left " + journal +
                ", and the file cannot be opened for writing";
        return false;
    case Result::JournalUnreadable:
        error = "Unable open file " + journal + (r.Error ? ": " + r.Error.message() : std::string());
        return false;
    }
    // said is already filled in at this point, so when the journal's name remains the driver
    // prints the recovery line first and then the error.
    if (!r.NotRemoved)
        return true;
    // Recovered, but the journal's name stays: the run says so and ends.
    error = "Unable remove file " + journal + ": " + r.Error.message() +
            (r.Emptied ? "; it was emptied and can no longer apply" : "");
    return false;
}

void CJournalSession::Attach(CDatFileBase& archive)
{
    m_archive = &archive;
    archive.UseJournal(&m_journal);
}

void CJournalSession::Finish(bool flushed)
{
    // Listing and extracting attach no archive, so there is nothing to commit.
    if (!m_archive || !m_archive->File.IsOpen())
        return;
    // A flush that succeeded is not enough: a journal still in the Unfinished state is recovered,
    // never committed.
    if (!flushed || m_journal.GetState() == CJournal::State::Unfinished) {
        m_journal.Recover();
        return;
    }
    try {
        m_journal.Commit();
    } catch (...) {
        // A commit that failed (a full disk while its last records were written) undoes the
        // command instead of leaving the journal for the next run.
        try {
            m_journal.Recover();
        } catch (...) {
        }
        // An error from Recover was swallowed above, so the caller gets the commit's own error.
        throw;
    }
}
