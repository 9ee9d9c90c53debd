#pragma once
// Captures what the register layer writes to std::clog, with the trace switches set for the
// test, and gives the lines back without their time stamps.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "registerlayer/TraceLog.h"

class LogCapture {
public:
    explicit LogCapture(int32_t categories = register_layer::kDefaultTraceCategories,
                        int32_t level = register_layer::kDefaultTraceLevel)
        : m_old(std::clog.rdbuf(m_text.rdbuf())) {
        register_layer::OverrideTraceSwitches(categories, level);
    }
    ~LogCapture() {
        std::clog.rdbuf(m_old);
        register_layer::OverrideTraceSwitches(register_layer::kDefaultTraceCategories,
                                              register_layer::kDefaultTraceLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages written so far ("YYYY-MM-DD hh:mm:ss: " taken off), and forgets them.
    std::vector<std::string> take() {
        std::vector<std::string> messages;
        std::string line;
        std::istringstream in(m_text.str());
        while (std::getline(in, line)) {
            const size_t colon = line.find(": ");
            messages.push_back(colon == std::string::npos ? "<no stamp> " + line
                                                          : line.substr(colon + 2));
        }
        m_text.str("");
        return messages;
    }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};
