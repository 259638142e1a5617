// The exceptions of the file and memory services.
#pragma once

#include <string>
#include <system_error>

// Base of every exception the services raise. Describe() gives one line for the user.
class CException {
public:
    virtual ~CException() = default;
    virtual std::string Describe() const = 0;
};

// A file operation failed for a reason other than a short read: a write, seek, length change,
// read error, or a lock or open refused where the caller did not expect a result.
class CFileException : public CException {
public:
    CFileException(std::string operation, std::string path, std::error_code error);
    // For failures that no system error describes (a file shorter than its contents claim).
    CFileException(std::string operation, std::string path, std::string detail);
    std::string Describe() const override;

    std::error_code Error() const { return m_error; }

private:
    std::string m_operation;
    std::string m_path;
    std::error_code m_error;
    std::string m_detail;
};

// Memory was exhausted. One of the services' named exceptions; the allocator raises
// std::bad_alloc in its place, which the driver reports with the same line.
class CMemoryException : public CException {
public:
    std::string Describe() const override;
};

// An index or argument outside what the callee accepts.
class CInvalidArgException : public CException {
public:
    explicit CInvalidArgException(std::string what);
    std::string Describe() const override;

private:
    std::string m_what;
};

// Silent cancellation: the catcher decides what, if anything, to report.
class CUserException : public CException {
public:
    std::string Describe() const override;
};

// The user asked the program to stop (SIGINT, SIGTERM, SIGHUP); raised at a safe point.
class CInterruptException : public CException {
public:
    explicit CInterruptException(int signal);
    std::string Describe() const override;
    int Signal() const { return m_signal; }

private:
    int m_signal;
};
