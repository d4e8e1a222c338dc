// The records of a log file's text, for the log client's tests: every piece between end markers,
// and whether a piece is a whole line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline std::vector<std::string> LogFileRecords(const std::string& text)
{
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("_XJEND\r\n", start);
        if (end == std::string::npos) {
            records.push_back(text.substr(start));
            break;
        }
        records.push_back(text.substr(start, end - start));
        start = end + 8;
    }
    return records;
}

inline bool WholeLogRecord(const std::string& record)
{
    return record.size() >= 3 && record.front() == '{' && record.compare(record.size() - 3, 3, "}\r\n") == 0;
}
