// An owner of a NETIP parser for the tests: keeps every message it is handed (with a reference) and
// every error, and answers errors with a chosen value.
#pragma once

#include "base/DataParser.h"
#include "device/QHDevPTL.h"

#include <string>
#include <utility>
#include <vector>

struct NetIPTestOwner : IDataParserUser {
    struct Received {
        int msgId;
        int replyKey;
        int result;
        int sessionId;
        std::string name;
        std::string body;  // the bytes handed over (body length of them)
        bool nullBody;
        ULVR_LIB::CQHDevPTL* msg;
    };

    std::vector<Received> received;
    std::vector<std::pair<int, int>> errors;
    int answer = 0;

    ~NetIPTestOwner() override
    {
        for (Received& r : received)
            r.msg->Release();
    }

    int OnDPError(CDataParser*, int error, int value) override
    {
        errors.emplace_back(error, value);
        return answer;
    }

    int OnDPProtocol(CDataParser*, const char* body, int bodyLength, int msgId, int replyKey, CXPtl* msg, int result,
                     int sessionId, const char* name) override
    {
        auto* message = static_cast<ULVR_LIB::CQHDevPTL*>(msg);
        message->AddRef();
        received.push_back({msgId, replyKey, result, sessionId, name ? name : "",
                            body ? std::string(body, static_cast<std::size_t>(bodyLength)) : std::string(),
                            body == nullptr, message});
        return 0;
    }

    // The body up to its first NUL.
    std::string Text(std::size_t i) const { return received.at(i).body.c_str(); }
};
