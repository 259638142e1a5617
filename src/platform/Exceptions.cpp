/*
 * Keeps what the place of failure knows and puts it into words only when a catcher calls
 * Describe(), so raising an exception formats no message.
 */
#include "platform/Exceptions.h"

#include <csignal>
#include <cstring>

CFileException::CFileException(std::string operation, std::string path, std::error_code error)
    : m_operation(std::move(operation)), m_path(std::move(path)), m_error(error)
{
}

CFileException::CFileException(std::string operation, std::string path, std::string detail)
    : m_operation(std::move(operation)), m_path(std::move(path)), m_detail(std::move(detail))
{
}

std::string CFileException::Describe() const
{
    std::string text = "Unable " + m_operation + " file " + m_path;
    // An error code of zero tests false, and the constructor that takes a detail leaves it so,
    // which makes the detail the text used; with neither, the line ends after the path.
    if (m_error)
        text += ": " + m_error.message();
    else if (!m_detail.empty())
        text += ": " + m_detail;
    return text;
}

std::string CMemoryException::Describe() const { return "Out of memory"; }

CInvalidArgException::CInvalidArgException(std::string what) : m_what(std::move(what)) {}

std::string CInvalidArgException::Describe() const { return "Invalid argument: " + m_what; }

std::string CUserException::Describe() const { return "Operation cancelled"; }

CInterruptException::CInterruptException(int signal) : m_signal(signal) {}

std::string CInterruptException::Describe() const
{
    const char* name = m_signal == SIGINT ? "SIGINT" : m_signal == SIGTERM ? "SIGTERM" : "a signal";
#ifdef SIGHUP // not on every system
    // Replaces the fallback "a signal", which stays for any number not named here.
    if (m_signal == SIGHUP)
        name = "SIGHUP";
#endif
    return std::string("Interrupted by ") + name;
}
