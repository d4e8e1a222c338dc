// The XML bodies of the SIP catalog protocol: CmdType recognition, the templates written and read
// back by TinyXML and by Python's xml.etree, catalog entries, and the bounds and escaping of the
// element writers.
#include "HttpPeers.h"
#include "proto/SIPCatalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What Python's xml.etree reads from the body: "path=text" and "path@attribute=value" lines.
std::string ReadByPython(const std::string& body)
{
    // mkstemp overwrites the X's with the chosen name, so the path has to be a writable array and
    // not a literal.
    char path[] = "/tmp/sip_catalog_XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<long>(body.size())) {
        return "write failed";
    }
    ::close(fd);
    // Starts as a failure, so that a status left unset is not taken for success.
    int status = -1;
    std::string text = RunProgram({ULVAR_PYTHON3, ULVAR_SIP_CHECK_PATH, "xml", path}, &status);
    ::unlink(path);
    // Failures come back as text instead of stopping the test: the caller's comparison then fails
    // and prints the reason.
    return status == 0 ? text : "python could not read: " + text;
}

// Joins expected lines in the form ReadByPython returns, with a line feed after the last one too.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

// The element's text as TinyXML reads it ("" when missing).
std::string TextAt(TiXmlDocument& doc, const std::vector<const char*>& path)
{
    // The path starts at the root element and must hold at least one name. The first child of a
    // given name is followed at each step, and a missing one ends the walk.
    TiXmlElement* e = doc.FirstChildElement(path[0]);
    for (std::size_t i = 1; e != nullptr && i < path.size(); ++i) {
        e = e->FirstChildElement(path[i]);
    }
    const char* text = e != nullptr ? e->GetText() : nullptr;
    return text != nullptr ? text : "";
}

// The element depth of what TinyXML built, walked without recursion.
int Depth(const TiXmlNode* root)
{
    int deepest = 0;
    // The start node counts as 0, so a document holding <a><b/></a> has depth 2. The explicit
    // stack lets a very deep tree be measured without using up the call stack.
    std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // Stepping by elements leaves texts, comments and declarations out of the depth.
        for (const TiXmlElement* e = node->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            deepest = std::max(deepest, depth + 1);
            stack.push_back({e, depth + 1});
        }
    }
    return deepest;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The item shared by the tests below. Where no text is given here, the whole-item test expects ON,
// Model, Owner and 340200000 in the output.
SCatalogItem Camera()
{
    SCatalogItem item;
    item.Set("34020000001110000001", "34020000001320000001", "Camera 1", nullptr, nullptr, "Maker", nullptr, nullptr,
             "Gate", 0, 1);
    return item;
}

}  // namespace

TEST(SIPCatalog, cmdtype_names_are_looked_up_without_case)
{
    // Codes run from 1 to 7, and 0 stands for an unknown, empty or null name. "Catalogue" shows
    // that the whole name has to match, not just its start.
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"Keepalive", 1},     {"catalog", 2},     {"RECORDINFO", 3},
                 {"DeviceControl", 4}, {"PresetQuery", 5}, {"Alarm", 6},
                 {"devicestatus", 7},  {"Catalogue", 0},   {"", 0},
                 {nullptr, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, SIP_GetCmdTypeCode(c.name)) << (c.name != nullptr ? c.name : "(null)");
    }
}

TEST(SIPCatalog, find_cmdtype_reads_between_the_tags_and_refuses_long_or_empty_names)
{
    // This lookup works on plain text: the stray x before the tag does no harm, but the closing
    // tag is required. The names of 63 and 64 letters give 0, neither being a known command.
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"<Query><CmdType>catalog</CmdType></Query>", 2},
        {"x<CmdType>Alarm</CmdType>", 6},
        {"<CmdType></CmdType>", 0},
        {"<CmdType>Alarm", 0},
        {"<CmdType>" + std::string(64, 'A') + "</CmdType>", 0},
        {"<CmdType>" + std::string(63, 'A') + "</CmdType>", 0},
        {"no tag", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, SIP_FindCmdType(c.text.c_str())) << c.text;
    }
    EXPECT_EQ(0, SIP_FindCmdType(nullptr));
}

TEST(SIPCatalog, xml_cmdtype_comes_from_notify_or_else_response)
{
    // Notify wins even when it stands second: in the third row Response is skipped and Alarm gives
    // 6. A type under Query is not looked at, and an element without text counts as no type.
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"<?xml version=\"1.0\"?><Notify><CmdType>Keepalive</CmdType></Notify>", 1},
        {"<Response><CmdType>Catalog</CmdType></Response>", 2},
        {"<Response><CmdType>x</CmdType></Response><Notify><CmdType>Alarm</CmdType></Notify>", 6},
        {"<Query><CmdType>Catalog</CmdType></Query>", 0},
        {"<Notify><SN>1</SN></Notify>", 0},
        {"<Notify><CmdType/></Notify>", 0},
        {"not xml at all", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // A fresh document for each row keeps one row's tree from answering for the next.
        TiXmlDocument doc;
        EXPECT_EQ(c.code, SIP_GetXmlCmdType(c.text, doc)) << c.text;
    }
}

TEST(SIPCatalog, a_body_nested_deeper_than_any_catalog_is_refused_before_parsing)
{
    // TinyXML parses and frees nested elements by recursion: this depth would exhaust a thread's stack.
    std::string deep = "<Notify><CmdType>Alarm</CmdType>";
    // The Alarm type stands before the nesting, so a result of 0 cannot come from a missing type.
    for (int i = 0; i < 200000; ++i) {
        deep += "<a>";
    }
    TiXmlDocument doc;
    EXPECT_EQ(0, SIP_GetXmlCmdType(deep.c_str(), doc));
    // Tags inside comments and CDATA are no nesting, nor a '/' or '>' outside a quoted value.
    const std::string hidden = "<Notify x=\"a/b\" y='\"'>" + Repeat("<!--<b><b>-->", 40) +
        Repeat("<![CDATA[<c><c>]]>", 40) + "<CmdType>Alarm</CmdType>" + Repeat("<e/>", 40) + "</Notify>";
    // Counting each opening tag in this text would add 80 from the comments, 80 from the CDATA and
    // 40 from the <e/> elements, while the real depth is 2. The document of the refused body is
    // used again and must not disturb the result.
    EXPECT_EQ(6, SIP_GetXmlCmdType(hidden.c_str(), doc));
}

TEST(SIPCatalog, texts_that_hide_nesting_from_the_depth_check_are_refused)
{
    // Each text tries to make the check count less nesting than TinyXML builds.
    struct Case {
        // In the first row each tag opens one level and quotes three closing tags. A count that
        // believed the quotes would fall by 2 per tag, while TinyXML nests 40 elements.
        const char* name;
        std::string text;
    } cases[] = {
        {"closing tags inside quoted values", Repeat("<a x='</a></a></a>'>", 40)},
        {"a quote in a tag that starts no element", "<Notify><1\">" + Repeat("<a>", 40) + "\"x>"},
        {"a second declaration with a quoted value past its end",
         "<Notify>" + Repeat("<a>", 20) + "<?xml foo=\"a version=\"b>" + Repeat("</a>", 20) + "\"?>" +
             Repeat("<a>", 20)},
        {"a declaration whose value holds a closing tag",
         "<?xml version=\"" + Repeat("</a>", 5) + "\"?><Notify>" + Repeat("<a>", 40)},
        {"a comment opened where TinyXML reads a quoted value", "<?xml version='<!--'?>" + Repeat("<a>", 40) + "-->"},
        {"a '<' inside a tag", Repeat("<a b<c>", 40)},
    };
    for (const Case& c : cases) {
        TiXmlDocument doc;
        // The code returned is ignored on purpose. A text may be refused, which leaves no
        // elements, or parsed, but the tree that results must stay within the limit.
        SIP_GetXmlCmdType(c.text.c_str(), doc);
        EXPECT_LE(Depth(&doc), kSIPMaxXmlDepth) << c.name;
    }
    // The plain forms are read.
    for (const char* plain :
         {"<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Notify><CmdType>Alarm</CmdType></Notify>",
          "\xef\xbb\xbf <?XML version='1.0' standalone='yes'><Notify><CmdType>Alarm</CmdType></Notify>",
          "<Notify><x a=\"1\" b='2'/><CmdType>Alarm</CmdType><!-- <y> --></Notify>"}) {
        // The second text starts with a UTF-8 byte order mark and has its declaration in capitals,
        // closed by '>' without the '?'. Such a loose form must still be read.
        TiXmlDocument doc;
        EXPECT_EQ(SIP_CMD_ALARM, SIP_GetXmlCmdType(plain, doc)) << plain;
    }
}

TEST(SIPCatalog, the_query_is_built_from_its_template_and_escaped_by_the_printer)
{
    TiXmlDocument doc;
    ASSERT_EQ(0, SIP_BuildQuery(doc, "RecordInfo", 77, "3402<&>0001"));
    // The tree holds the plain text, so TextAt sees <&> as it was given. Escaping happens when the
    // printer writes the tree out, and Python must then read the same text back.
    EXPECT_EQ("RecordInfo", TextAt(doc, {"Query", "CmdType"}));
    EXPECT_EQ("77", TextAt(doc, {"Query", "SN"}));
    EXPECT_EQ("3402<&>0001", TextAt(doc, {"Query", "DeviceID"}));
    TiXmlPrinter printer;
    doc.Accept(&printer);
    EXPECT_EQ(Lines({"Query=", "Query/CmdType=RecordInfo", "Query/SN=77", "Query/DeviceID=3402<&>0001"}),
              ReadByPython(printer.CStr()));
}

TEST(SIPCatalog, keepalive_and_event_notify_are_the_templates_and_read_back_everywhere)
{
    char buffer[1024];
    // Copied into a string because the event body further down is built in the same buffer.
    const std::string keepalive = SIP_BuildKeepalive(buffer, sizeof(buffer), "34020000001320000001", 5);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>5</SN>\r\n"
        "<DeviceID>34020000001320000001</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n",
        keepalive);
    TiXmlDocument doc;
    EXPECT_EQ(1, SIP_GetXmlCmdType(keepalive.c_str(), doc));
    EXPECT_EQ("34020000001320000001", TextAt(doc, {"Notify", "DeviceID"}));
    // "Notify=" has no text although line breaks stand between the children: the reader drops such
    // white space.
    EXPECT_EQ(Lines({"Notify=", "Notify/CmdType=Keepalive", "Notify/SN=5", "Notify/DeviceID=34020000001320000001",
                     "Notify/Status=OK"}),
              ReadByPython(keepalive));

    const std::string event = SIP_BuildCatalogEventNotify(buffer, sizeof(buffer), 6, "3402", "34021", "DEL");
    // An event notify carries exactly one item, so SumNum and Num are both 1 and the item consists
    // of its DeviceID and Event.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Notify>\r\n<CmdType>Catalog</CmdType>\r\n<SN>6</SN>\r\n"
              "<DeviceID>3402</DeviceID>\r\n<Status>OK</Status>\r\n<SumNum>1</SumNum>\r\n<DeviceList Num=\"1\">\r\n"
              "<Item>\r\n<DeviceID>34021</DeviceID>\r\n<Event>DEL</Event>\r\n</Item>\r\n</DeviceList>\r\n</Notify>\r\n",
              event);
    EXPECT_EQ(2, SIP_GetXmlCmdType(event.c_str(), doc));
    EXPECT_EQ(Lines({"Notify=", "Notify/CmdType=Catalog", "Notify/SN=6", "Notify/DeviceID=3402", "Notify/Status=OK",
                     "Notify/SumNum=1", "Notify/DeviceList=", "Notify/DeviceList@Num=1", "Notify/DeviceList/Item=",
                     "Notify/DeviceList/Item/DeviceID=34021", "Notify/DeviceList/Item/Event=DEL"}),
              ReadByPython(event));
}

TEST(SIPCatalog, texts_with_markup_are_escaped_in_every_body)
{
    char buffer[1024];
    const std::string keepalive = SIP_BuildKeepalive(buffer, sizeof(buffer), "</DeviceID><Evil>&\"'\x01", 1);
    // The \x01 at the end of the ID is missing from the output. XML 1.0 cannot carry that
    // character, not even as a reference, so it is dropped while the five markup characters become
    // entities.
    EXPECT_NE(std::string::npos, keepalive.find("<DeviceID>&lt;/DeviceID&gt;&lt;Evil&gt;&amp;&quot;&apos;</DeviceID>"))
        << keepalive;
    EXPECT_EQ(Lines({"Notify=", "Notify/CmdType=Keepalive", "Notify/SN=1", "Notify/DeviceID=</DeviceID><Evil>&\"'",
                     "Notify/Status=OK"}),
              ReadByPython(keepalive));
    SCatalogItem item = Camera();
    item.Name = "A&B <cam>";
    item.Address = "\"quoted\"";
    char entry[1024];
    item.Format(entry, sizeof(entry), nullptr);
    const char* items[] = {entry};
    // Items are handed over as finished markup that Format has already escaped, while the device
    // ID is escaped here. If the items were escaped again, Python would read &amp; in the name
    // instead of &.
    const std::string body = SIP_BuildCatalogResponse(buffer, sizeof(buffer), 1, 1, "dev&", items, 1);
    const std::string python = ReadByPython(body);
    EXPECT_NE(std::string::npos, python.find("Response/DeviceID=dev&\n")) << python;
    EXPECT_NE(std::string::npos, python.find("Response/DeviceList/Item/Name=A&B <cam>\n")) << python;
    EXPECT_NE(std::string::npos, python.find("Response/DeviceList/Item/Address=\"quoted\"\n")) << python;
}

TEST(SIPCatalog, an_item_is_written_whole_or_only_with_its_event)
{
    SCatalogItem item = Camera();
    char buffer[2048];
    const std::string whole = item.Format(buffer, sizeof(buffer), nullptr);
    EXPECT_EQ("<Item>\r\n<DeviceID>34020000001320000001</DeviceID>\r\n<Name>Camera 1</Name>\r\n"
              "<ParentID>34020000001110000001</ParentID>\r\n<Status>ON</Status>\r\n<Model>Model</Model>\r\n"
              "<Manufacturer>Maker</Manufacturer>\r\n<Owner>Owner</Owner>\r\n<CivilCode>340200000</CivilCode>\r\n"
              "<Address>Gate</Address>\r\n<Parental>0</Parental>\r\n<RegisterWay>1</RegisterWay>\r\n"
              "<Longitude>116.336</Longitude>\r\n<Latitude>39.942</Latitude>\r\n</Item>\r\n",
              whole);
    // DEL and OFF leave out the descriptive fields. The event is compared with case, so "add"
    // gives the short form too, and an empty event gives the whole item without an Event element.
    struct Case {
        const char* event;
        bool whole;
    } cases[] = {{"ADD", true}, {"UPDATE", true}, {"DEL", false}, {"OFF", false}, {"add", false}, {"", true}};
    for (const Case& c : cases) {
        std::string text = item.Format(buffer, sizeof(buffer), c.event);
        EXPECT_EQ(c.whole, text.find("<Model>Model</Model>") != std::string::npos) << c.event;
        EXPECT_EQ(*c.event != 0, text.find(std::string("<Event>") + c.event + "</Event>") != std::string::npos)
            << c.event;
        // With 0 as its last position, rfind can match at the very start alone, which makes this a
        // test of the prefix.
        EXPECT_EQ(0u, text.rfind("<Item>\r\n<DeviceID>34020000001320000001</DeviceID>\r\n", 0)) << c.event;
        // "</Item>\r\n" has 9 characters, so the text must end with it.
        EXPECT_EQ(text.size() - 9, text.rfind("</Item>\r\n")) << c.event;
    }
}

TEST(SIPCatalog, an_item_name_goes_out_in_gbk_and_reads_back_as_the_same_text)
{
    SCatalogItem item = Camera();
    // The item keeps UTF-8 and Format converts: these 6 bytes become the 4 GBK bytes expected
    // below.
    item.Name = "\xe5\x89\x8d\xe9\x97\xa8";  // two Chinese characters in UTF-8
    item.CivilCode = "340201";
    char buffer[2048];
    std::string entry = item.Format(buffer, sizeof(buffer), "ADD");
    EXPECT_NE(std::string::npos, entry.find("<Name>\xc7\xb0\xc3\xc5</Name>")) << entry;
    EXPECT_NE(std::string::npos, entry.find("<CivilCode>340201</CivilCode>"));
    const char* items[] = {buffer};
    char body[4096];
    ASSERT_NE(nullptr, SIP_BuildCatalogNotify(body, sizeof(body), 3, 1, "3402", items, 1));
    // Python decodes the body and prints UTF-8, so the name must come back as the bytes set above.
    const std::string python = ReadByPython(body);
    EXPECT_NE(std::string::npos, python.find("Notify/DeviceList/Item/Name=\xe5\x89\x8d\xe9\x97\xa8\n")) << python;
}

TEST(SIPCatalog, an_item_in_a_small_buffer_skips_what_does_not_fit_and_always_closes)
{
    SCatalogItem item = Camera();
    char full[2048];
    const std::size_t wholeLength = std::strlen(item.Format(full, sizeof(full), nullptr));
    // Tries each size from no room at all up to the whole text plus its NUL.
    for (int size = 0; size <= static_cast<int>(wholeLength) + 1; ++size) {
        // The 16 marks past the stated size show a write beyond it, even by one byte.
        std::vector<char> buffer(static_cast<std::size_t>(size) + 16, '#');
        item.Format(buffer.data(), size, nullptr);
        for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
            ASSERT_EQ('#', buffer[i]) << "written beyond size " << size;
        }
        // With size 0 not even a NUL is written, so the buffer must not be read as a string.
        if (size == 0) {
            continue;
        }
        const std::string text = buffer.data();
        ASSERT_LT(text.size(), static_cast<std::size_t>(size));
        // 18 is the least that holds an item: 8 characters for the opening line, 9 for the closing
        // line and the NUL. Below that the text has to be empty, not an open tag without its end.
        if (size < 18) {
            EXPECT_EQ("", text) << size;
            continue;
        }
        EXPECT_EQ(0u, text.find("<Item>\r\n")) << size;
        EXPECT_EQ(text.size() - 9, text.rfind("</Item>\r\n")) << size;
        TiXmlDocument doc;
        // Elements are left out as a whole, so each shortened item must still parse.
        doc.Parse(text.c_str());
        EXPECT_FALSE(doc.Error()) << size << ": " << text;
    }
}

TEST(SIPCatalog, a_catalog_of_three_where_two_fit_is_null_but_well_formed)
{
    SCatalogItem item = Camera();
    char entries[3][1024];
    const char* items[3];
    for (int i = 0; i < 3; ++i) {
        // Gives the entries device IDs ending in 0, 1 and 2, by which the checks below tell which
        // items went in.
        item.DeviceID = ("3402000000132000000" + std::to_string(i)).c_str();
        items[i] = item.Format(entries[i], sizeof(entries[i]), nullptr);
    }
    char wide[8192];
    ASSERT_EQ(wide, SIP_BuildCatalogResponse(wide, sizeof(wide), 9, 3, "3402", items, 3));
    const std::size_t all = std::strlen(wide);
    // Exactly the length of the body without its third item, plus the NUL.
    const int twoFit = static_cast<int>(all - std::strlen(items[2]) + 1);
    std::vector<char> buffer(static_cast<std::size_t>(twoFit) + 16, '#');
    // Null reports that an item was left out, yet the buffer holds a finished body: room for the
    // closing tags has to be kept back while items are added.
    EXPECT_EQ(nullptr, SIP_BuildCatalogResponse(buffer.data(), twoFit, 9, 3, "3402", items, 3));
    EXPECT_EQ('#', buffer[static_cast<std::size_t>(twoFit)]);
    const std::string body = buffer.data();
    EXPECT_NE(std::string::npos, body.find("34020000001320000001"));
    EXPECT_EQ(std::string::npos, body.find("34020000001320000002"));
    // 28 is the length of the two closing lines, 15 for DeviceList and 13 for Response.
    EXPECT_EQ(body.size() - 28, body.rfind("</DeviceList>\r\n</Response>\r\n"));
    TiXmlDocument doc;
    EXPECT_EQ(2, SIP_GetXmlCmdType(body.c_str(), doc));
    const std::string python = ReadByPython(body);
    // Both counts stay at the 3 that were announced, although two items were written.
    EXPECT_NE(std::string::npos, python.find("Response/SumNum=3\nResponse/DeviceList=\nResponse/DeviceList@Num=3\n"))
        << python;

    // With room for the third item it fits too.
    std::vector<char> roomy(all + 1);
    EXPECT_NE(nullptr, SIP_BuildCatalogResponse(roomy.data(), static_cast<int>(roomy.size()), 9, 3, "3402", items, 3));
}

TEST(SIPCatalog, a_catalog_head_without_room_for_its_tail_writes_nothing)
{
    // The item count passed is 0. The single null is there because C++ has no empty arrays.
    const char* none[] = {nullptr};
    char wide[1024];
    ASSERT_EQ(wide, SIP_BuildCatalogNotify(wide, sizeof(wide), 1, 0, "3402", none, 0));
    EXPECT_NE(std::string::npos, std::string(wide).find("<Status>OK</Status>\r\n<SumNum>0</SumNum>"));
    const int whole = static_cast<int>(std::strlen(wide));
    // The closing lines take 26 characters, so whole - 26 has room for the head's characters but
    // not for its tail. At whole the NUL alone is missing. In each case the buffer must hold the
    // empty text, not a head left open.
    for (int size : {1, 20, whole - 26, whole}) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 8, '#');
        EXPECT_EQ(nullptr, SIP_BuildCatalogNotify(buffer.data(), size, 1, 0, "3402", none, 0)) << size;
        EXPECT_STREQ("", buffer.data()) << size;
        EXPECT_EQ('#', buffer[static_cast<std::size_t>(size)]) << size;
    }
    // One byte more than the text, for the NUL, is enough.
    EXPECT_NE(nullptr, SIP_BuildCatalogNotify(wide, whole + 1, 1, 0, "3402", none, 0));
}

TEST(SIPCatalog, fixed_bodies_that_do_not_fit_give_the_empty_text_and_write_nothing_beyond)
{
    char wide[1024];
    // The lengths are measured in a wide buffer, so the limits below follow the templates if these
    // change.
    const int keepalive = static_cast<int>(std::strlen(SIP_BuildKeepalive(wide, sizeof(wide), "3402", 1)));
    const int event =
        static_cast<int>(std::strlen(SIP_BuildCatalogEventNotify(wide, sizeof(wide), 1, "3402", "1", "ADD")));
    for (int size : {1, 10, keepalive}) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 8, '#');
        // Too little room gives an empty string here, unlike the catalog builders, which return
        // null. EXPECT_STREQ would fail on a null.
        EXPECT_STREQ("", SIP_BuildKeepalive(buffer.data(), size, "3402", 1));
        EXPECT_EQ('#', buffer[static_cast<std::size_t>(size)]);
    }
    for (int size : {1, event}) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 8, '#');
        EXPECT_STREQ("", SIP_BuildCatalogEventNotify(buffer.data(), size, 1, "3402", "1", "ADD"));
        EXPECT_EQ('#', buffer[static_cast<std::size_t>(size)]);
    }
    // The same body with one byte more than the failing size has room for its NUL and is written.
    EXPECT_NE('\0', SIP_BuildKeepalive(wide, keepalive + 1, "3402", 1)[0]);
}

TEST(SIPCatalog, element_writers_refuse_what_would_pass_the_size)
{
    // Size counts the NUL: "<A>x</A>\r\n" has 10 characters and needs 11, and an escaped "<" takes
    // 4, which makes 14. The default replaces an empty text but not a null one, and skipEmpty goes
    // before the default. Leaving an element out still returns 0, while -1 means no room or a bad
    // name.
    struct Case {
        const char* name;
        const char* text;
        int skipEmpty;
        const char* def;
        int size;
        int result;
        const char* written;
    } cases[] = {
        {"A", "x", 0, nullptr, 11, 0, "<A>x</A>\r\n"},
        {"A", "x", 0, nullptr, 10, -1, ""},
        {"A", "", 0, "d", 11, 0, "<A>d</A>\r\n"},
        {"A", "", 1, "d", 11, 0, ""},
        {"A", nullptr, 0, "d", 11, 0, ""},
        {"A", "", 0, nullptr, 10, 0, "<A></A>\r\n"},
        {"A", "<", 0, nullptr, 14, 0, "<A>&lt;</A>\r\n"},
        {"A", "<", 0, nullptr, 13, -1, ""},
        {"bad name", "x", 0, nullptr, 100, -1, ""},
        {"<A>", "x", 0, nullptr, 100, -1, ""},
        {"", "x", 0, nullptr, 100, -1, ""},
    };
    for (const Case& c : cases) {
        // Filled with zeros, so that a refused write reads as the empty text.
        std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, 0);
        int position = 0;
        EXPECT_EQ(c.result, SIP_AppendXmlElement(buffer.data(), c.size, &position, c.name, c.text, c.skipEmpty, c.def))
            << c.name << " " << c.size;
        EXPECT_STREQ(c.written, buffer.data()) << c.name << " " << c.size;
        // The position moves by the characters written, without the NUL, so the next element
        // overwrites that NUL. After a refusal it stays where it was.
        EXPECT_EQ(static_cast<int>(std::strlen(c.written)), position);
    }
    char buffer[32] = {0};
    int position = 0;
    // A negative size is no licence to write.
    EXPECT_EQ(-1, SIP_AppendXmlElement(buffer, -1, &position, "A", "x", 0, nullptr));
    EXPECT_EQ(-1, SIP_AppendXmlOpen(buffer, -1, &position, "A"));
    EXPECT_EQ(-1, SIP_AppendXmlClose(buffer, -1, &position, "A"));
    EXPECT_EQ(0, position);
    // The element has 16 characters and needs 17 with its NUL. The refused call leaves the
    // position at 0, so the second one writes from the start.
    EXPECT_EQ(-1, SIP_AppendXmlIntElement(buffer, 16, &position, "SN", 12345));
    EXPECT_EQ(0, SIP_AppendXmlIntElement(buffer, 17, &position, "SN", 12345));
    EXPECT_STREQ("<SN>12345</SN>\r\n", buffer);

    // Open needs the room of an empty element; close needs its own text and the NUL.
    position = 0;
    EXPECT_EQ(-1, SIP_AppendXmlOpen(buffer, 13, &position, "List"));
    // The line written has 8 characters, but the room asked for is that of "<List></List>\r\n", 15
    // characters and the NUL.
    EXPECT_EQ(0, SIP_AppendXmlOpen(buffer, 16, &position, "List"));
    EXPECT_EQ(8, position);
    // The closing line adds 9 characters to the 8 already there, which makes 17, and the NUL needs
    // the 18th byte.
    EXPECT_EQ(-1, SIP_AppendXmlClose(buffer, 17, &position, "List"));
    EXPECT_EQ(0, SIP_AppendXmlClose(buffer, 18, &position, "List"));
    EXPECT_EQ(17, position);
    EXPECT_STREQ("<List>\r\n</List>\r\n", buffer);
}
