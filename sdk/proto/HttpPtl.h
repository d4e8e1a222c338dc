// One message of the HTTP family of text protocols (HTTP/1.x, RTSP/1.0, SIP/2.0 and XSIP): loaded
// from received bytes (framing, start line, headers, chunked and gzip bodies, download to a file)
// and built into wire text (setters, multipart parts, compression, responses).
// No locks: a message belongs to the thread that builds or parses it and travels between threads
// only by its reference count (or by handing over its kept body); even its const readers are for
// one thread at a time (the header list is filled in on first use).
#pragma once

#include "base/MsgBroadcast.h"
#include "base/XData.h"
#include "base/XPtl.h"
#include "proto/HttpFramer.h"
#include "strings/SZString.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

namespace NSXPTL {

using OS::SZString;

class CFormData;

// The method codes of the start-line table; 501-503 mark a response line.
enum : int {
    HTTP_CODE_NONE = 500,
    HTTP_CODE_HTTP = 501,
    HTTP_CODE_SIP = 502,
    HTTP_CODE_RTSP = 503,
    HTTP_CODE_POST = 504,
    HTTP_CODE_GET = 505,
    HTTP_CODE_OPTIONS = 506,
    HTTP_CODE_DESCRIBE = 507,
    HTTP_CODE_ANNOUNCE = 508,
    HTTP_CODE_SETUP = 509,
    HTTP_CODE_PLAY = 510,
    HTTP_CODE_GET_PARAMETER = 513,
    HTTP_CODE_SET_PARAMETER = 514,
    HTTP_CODE_INVITE = 524,
    HTTP_CODE_REGISTER = 528,
    HTTP_CODE_MESSAGE = 529,
    HTTP_CODE_NOTIFY = 531,
};

// Protocol kinds, from the start line.
enum : int { HTTP_KIND_NONE = 0, HTTP_KIND_HTTP = 1, HTTP_KIND_SIP = 2, HTTP_KIND_RTSP = 3 };
enum : int { HTTP_MSG_REQUEST = 1, HTTP_MSG_RESPONSE = 2 };
// Receive modes: 1 and 2 keep a copy of the body, 3 writes it to the download file; 4 and 5 are
// carried for the caller (the talker hands over the reply object or one header value).
enum : int { HTTP_RECV_TEXT = 1, HTTP_RECV_DATA = 2, HTTP_RECV_FILE = 3, HTTP_RECV_OBJECT = 4, HTTP_RECV_HEAD = 5 };
enum : int { HTTP_COMPRESS_NONE = 0, HTTP_COMPRESS_GZIP = 1, HTTP_COMPRESS_ZLIB = 2 };

// Results of the download mode (receive mode 3) besides the framing's 0 and -1.
enum : int {
    HTTP_DOWN_COMPLETE = 1,  // complete, renamed into place, and verified when "FileMD5" was sent
    HTTP_DOWN_WRITTEN = 2,  // bytes taken: feed only new bytes from now on
    HTTP_DOWN_HEAD_ONLY = 3,  // head framed, no body byte yet: feed the same buffer grown
    HTTP_DOWN_FILE_FAILED = -2,  // the file could not be created
    HTTP_DOWN_NOT_RESUMED = -3,  // a resumed reply that is not a 206 for the bytes still missing
    HTTP_DOWN_MD5_MISMATCH = -4,  // complete, but not the file "FileMD5" names: the old file is kept
    HTTP_DOWN_WRITE_FAILED = -8,  // writing or renaming failed (a full disk): the old file is kept
    HTTP_DOWN_BAD_STATUS = -9,  // the server answered with an error, not the file
};

struct SHttpPair {
    SZString name;
    SZString value;
};
using HttpPairList = std::list<SHttpPair>;
using FormDataList = std::list<CFormData*>;

class CHttpPtl : public CXPtl {
public:
    CHttpPtl();
    ~CHttpPtl() override;
    CHttpPtl(const CHttpPtl&) = delete;
    CHttpPtl& operator=(const CHttpPtl&) = delete;

    // Messages come and go at the rate of the traffic and are larger than the blocks the allocator
    // keeps at hand: each thread keeps a few freed message blocks for its next messages.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Receive side.
    using CXPtl::ParseData;
    // Loads everything received so far for this message (followed by a 0 byte); call again with the
    // grown buffer while the result asks for more. The framing's results; in download mode those of
    // the download (HTTP_DOWN_...).
    virtual int Parse(const char* data, int length);
    virtual int ParseData(const char* data, int length, int* headLength, int* bodyLength);
    virtual void ParseStartLine();
    virtual void ParseHeads();
    // Forgets what was received (the download path stays; an unfinished download file is removed).
    void ResetRecv();
    // Forgets the built body, the packed text, the download and the status; headers stay.
    virtual void Reset();
    // The most body bytes kept in memory; a larger declared or chunked body fails the framing with
    // HTTP_FRAME_TOO_LARGE before anything is allocated. Downloads to a file are not capped.
    void SetMaxBody(std::int64_t bytes);

    // Readers.
    // The first header of that name (ignoring case). The text stays valid until the header is
    // changed or the message parses again.
    const char* GetHead(const char* name, const char* def = "") const;
    // Its leading decimal number (0 for none), held within the int range.
    int GetHeadInt(const char* name, int def = 0) const;
    double GetHeadFloat(const char* name, double def = 0) const;
    const char* FindNextHead(HttpPairList::const_iterator& cursor, HttpPairList::const_iterator end, const char* name,
                             const char* def) const;
    const char* GetQuery(const char* name) const;
    int GetQueryInt(const char* name) const;
    double GetQueryFloat(const char* name) const;
    static const char* GetPair(const HttpPairList& list, const char* name, const char* def);
    static int GetPairInt(const HttpPairList& list, const char* name, int def);
    static double GetPairFloat(const HttpPairList& list, const char* name, double def);
    const char* GetContent() const;
    int GetContentLength() const;
    int GetHeadLength() const { return m_headLength; }
    const char* GetHeadText() const { return m_headText.c_str(); }
    int GetStatus() const { return m_status; }
    const char* GetReason() const { return m_reason.c_str(); }
    int GetRecvMode() const { return m_recvMode; }
    void SetRecvMode(int mode) { m_recvMode = mode; }
    const char* GetDownFile() const { return m_downPath.c_str(); }
    // The kept body with the reference the message held, forgotten here; null when none.
    XData* TakeContentData();
    int GetAcceptEncoding() const;
    int GetCompress() const { return m_compress; }
    int HasFormData() const { return m_formData.empty() ? 0 : 1; }
    const FormDataList& GetFormDataList() const { return m_formData; }
    const char* GetBoundaryBegin() const { return m_boundaryBegin.c_str(); }
    const char* GetBoundaryEnd() const { return m_boundaryEnd.c_str(); }
    // Every header in order, received ones included.
    const HttpPairList& GetHeads() const;
    const HttpPairList& GetQueries() const { return m_queries; }
    int GetMethodCodeOf() const { return m_methodCode; }
    int GetKind() const { return m_kind; }
    int GetMsgKind() const { return m_msgType; }
    const char* GetMethod() const { return m_method.c_str(); }
    const char* GetPath() const { return m_path.c_str(); }
    const char* GetHost() const { return m_host.c_str(); }
    int GetPort() const { return m_port; }
    const char* GetProtocolName() const { return m_protocolName.c_str(); }
    const char* GetProtocolVersion() const { return m_protocolVersion.c_str(); }
    const char* GetFirstToken() const { return m_firstToken.c_str(); }
    // Download progress: body bytes written and the length the reply declared (-1 unknown).
    std::int64_t GetReceivedCount() const { return m_received; }
    std::int64_t GetDownTotal() const { return m_downTotal; }

    // On raw text: the value of the first line whose name before ':' is exactly name. 0, -3 when
    // no line matches, -1 for no text or name.
    static int FindHeadInText(const char* text, int length, const char* name, SZString& out);
    static int HexToInt(const char* text);
    static int GetMethodCode(const char* word);
    // Whether n bytes begin a start line of the table ("LOGIN" included): 1 they do, 0 they are too
    // few to tell, -1 they do not.
    static int BeginsStartLine(const char* data, int n);

    // Building side (0 unless stated). Names and values with a CR or LF are refused (-1): they would
    // let a caller's text start a header or a body of its own.
    int SetMethod(const char* word);
    int SetUrl(const char* path, const char* host, int port);
    int SetHost(const char* host, int port);
    int SetHead(const char* name, const char* value);
    int SetHeadInt(const char* name, int value);
    int SetHeadFloat(const char* name, double value);
    int SetHeadFormat(int size, const char* name, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int AddHead(const char* name, const char* value);
    int AddHeadInt(const char* name, int value);
    int AddHeadFloat(const char* name, double value);
    int AddHeadFormat(int size, const char* name, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int SetQuery(const char* name, const char* value);
    int SetQueryInt(const char* name, int value);
    int SetQueryFloat(const char* name, double value);
    int SetQueryFormat(int size, const char* name, const char* format, ...) __attribute__((format(printf, 4, 5)));
    static int SetPair(HttpPairList& list, const char* name, const char* value);
    static int SetPairInt(HttpPairList& list, const char* name, int value);
    static int SetPairFloat(HttpPairList& list, const char* name, double value);
    static int AddPair(HttpPairList& list, const char* name, const char* value);
    static int AddPairInt(HttpPairList& list, const char* name, int value);
    static int AddPairFloat(HttpPairList& list, const char* name, double value);
    static int ClearPairs(HttpPairList& list);
    int SetContent(const char* text);
    int SetBinaryContent(const char* bytes, int length);
    int SetCompress(int mode);
    // Multipart parts (see FormData.h); -1 when the part cannot be made.
    int AddFormFile(void* userPtr, int userValue, const char* name, const char* fileName, const char* filePath,
                    const char* contentType, int tag);
    int AddFormString(void* userPtr, int userValue, const char* name, const char* text, int tag);
    int SetResponse(int status, const char* reason);
    virtual CHttpPtl* FillResponse(CHttpPtl* response, int status, const char* reason);
    // A new message without a reference taken: the caller takes the first.
    virtual CHttpPtl* CreateResponse(int status, const char* reason);
    const char* ToString(int* length) override;
    // Sends the body to the file at path (receive mode 3). The file is written under a temporary
    // name beside it and renamed into place only when complete and verified: a failed download
    // leaves what was at path untouched.
    virtual void SetDownFile(const char* path);
    // Asks the next reply for the bytes still missing ("Range"); the caller re-sends the request.
    void RequestResume();
    void SetProgressReceiver(const XBASIC::SMsgReceiver& receiver, int msgId, int param, int begin, int end);
    void ReportProgress(std::int64_t done, std::int64_t total);
    void ReportProgressEnd(int value);

protected:
    // The method word, path and version token of a built request line, and the fields a subclass
    // fills in before packing.
    void SetMethodCode(int code) { m_methodCode = code; }
    void SetKind(int kind) { m_kind = kind; }
    void SetProtocol(const char* name, const char* version);
    void SetVersionToken(const char* token) { m_versionToken = token; }
    void SetPath(const char* path) { m_path = path; }
    // The first value of each of count names (ignoring case, up to 8 names) in one walk over the
    // headers; null for a name no header has.
    void FindHeads(const char* const* names, int count, const char** values) const;

private:
    int ParseDownload(const char* data, int n, int* headLength, int* bodyLength);
    int BeginDownload(const char* data, int n, int head);
    int WriteDownload(const char* data, int n);
    int FinishDownload();
    void CloseDownload(bool removeTemp);
    void DecodeBody(const char* body, int n);
    // The content bytes: a received chunked body stays where the framing decoded it.
    const char* ContentData() const;
    int ContentSize() const;
    // A frame state that kept chunk data for the other use (or not) starts afresh.
    void KeepChunksInFrame(bool keep);
    void KeepBody();
    void PackStartLine(SZString& out);
    void PackBodyHeaders();
    static int SetPairFormatted(HttpPairList& list, bool add, const char* name, int size, const char* format,
                                va_list args);
    // The header list with the received headers copied in, for every reader of the list and every
    // change of it.
    HttpPairList& Heads() const;

    int m_kind = HTTP_KIND_NONE;
    SZString m_firstToken;
    SZString m_protocolName;
    int m_methodCode = HTTP_CODE_NONE;
    SZString m_protocolVersion;
    SZString m_method{"POST"};
    SZString m_path;
    SZString m_versionToken{"HTTP/1.1"};
    SZString m_host;
    int m_port = 0;
    // Received headers stay in m_headValues (the head's text with a NUL after each name and value)
    // until the list itself is wanted: a message read by name never copies them one by one.
    struct SParsedHead {
        std::uint32_t name;
        std::uint32_t nameLength;
        std::uint32_t value;
    };
    mutable HttpPairList m_heads;
    mutable std::vector<SParsedHead> m_parsedHeads;
    std::string m_headValues;
    HttpPairList m_queries;
    XData m_content;
    // Set while the content is the chunk data m_frame decoded (m_content is then empty).
    int m_contentInFrame = 0;
    XData m_rawContent;
    int m_headLength = 0;
    int m_contentLength = 0;
    FormDataList m_formData;
    SZString m_boundaryBegin;
    SZString m_boundaryEnd;
    int m_status = 0;
    SZString m_reason;
    SZString m_downPath;
    SZString m_downTemp;
    std::FILE* m_downFile = nullptr;
    std::int64_t m_received = 0;
    std::int64_t m_downTotal = -1;
    int m_downBegun = 0;
    int m_downHeadParsed = 0;
    CChunkDecoder m_downChunks;
    int m_downResult = 0;
    unsigned char m_resumePending = 0;
    int m_recvMode = 0;
    XData* m_keptBody = nullptr;
    SZString m_headText;
    XBASIC::SMsgReceiver m_progressReceiver;
    int m_progressMsgId = 9;
    int m_progressParam = 0;
    int m_lastProgress = -1;
    int m_progressBegin = 0;
    int m_progressEnd = 100;
    int m_msgType = HTTP_MSG_REQUEST;
    int m_compress = HTTP_COMPRESS_NONE;
    SHttpFrameState m_frame;
};

}  // namespace NSXPTL
