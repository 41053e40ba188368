// The service log: one Boost.Log file sink, one process-wide logger.
#pragma once

#include <string>

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/logger.hpp>

BOOST_LOG_GLOBAL_LOGGER(my_logger, boost::log::sources::logger_mt)

// The log file: "TarnCertService.log" in the root-owned folder <root>/log.
std::string ServiceLogPath();
// Adds the file sink (started empty, rotated at 10 MiB) and the common attributes. The file is not
// opened through a link, and only inside a folder that no other user can write; otherwise nothing is
// logged and false comes back.
bool InitLog();
// One record: "<source> [ <line> ]  : <message> [ <code> ] ". The message is narrow text (GBK).
void LogLine(const char* source, int line, const std::string& message, long long code);

#define SERVICE_LOG(message, code) LogLine(__FILE__, __LINE__, (message), (code))
