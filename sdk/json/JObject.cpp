/*
 * Binds a tree of record objects to a parsed cJSON tree, so that each object reads and writes its
 * own node in place. Parsing a text clears the old binding and then goes down through the
 * registered children: an object node is handed to each child, which looks up its own name, while
 * an array node gets fresh elements from NewChild. Two pointers carry the state: m_node is the
 * node an object is bound to, m_root the tree it has to free. Methods that move or delete nodes
 * adjust both, so that a moved tree keeps one owner.
 */
#include "json/JObject.h"

#include "json/JsonNode.h"
#include "json/UlvJson.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

JObject::JObject(JObject* parent, const char* name) : m_name(name != nullptr ? name : "")
{
    if (parent != nullptr)
        parent->Register(this);
}

JObject::~JObject()
{
    // Frees the owned tree only; m_node may lie in a tree that another object owns.
    cJSON_Delete(m_root);
}

void JObject::Register(JObject* child)
{
    // An element constructed with this object as its parent is already listed when Parse registers
    // it; the search keeps it listed once.
    if (std::find(m_children.begin(), m_children.end(), child) == m_children.end())
        m_children.push_back(child);
}

void JObject::DropElements()
{
    if (m_elements.empty())
        return;
    // The list holds raw pointers, so the elements must leave it before clear() deletes them;
    // other children stay registered.
    m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                    [this](JObject* child) {
                                        return std::any_of(m_elements.begin(), m_elements.end(),
                                                           [child](const std::unique_ptr<JObject>& element) {
                                                               return element.get() == child;
                                                           });
                                    }),
                     m_children.end());
    m_elements.clear();
}

int JObject::Parse(cJSON* parent, int index)
{
    cJSON* node = nullptr;
    if (index == -1) {
        node = cJSON_GetObjectItem(parent, m_name.c_str());
#if !defined(ULVJSON_LIBRARY)
        // A NETIP reply names its payload member in "Name": a record binds to it when its own name
        // is not a member.
        if (node == nullptr && parent != nullptr) {
            const OS::SZString replyName = XBASIC::CUlvJson::GetStrOfObjs(parent, "Name", "");
            if (replyName.length() > 0)
                node = cJSON_GetObjectItem(parent, replyName.c_str());
        }
#endif
    } else {
        node = XBASIC::CUlvJson::GetArrayItem(parent, index);
    }
    // Stored before the null test, so a member missing from the new tree unbinds this object
    // instead of leaving it on its former node.
    m_node = node;
    if (node == nullptr)
        return -1;

    const int type = GetJsonType(node);
    if (type == JSON_TYPE_OBJECT) {
        // Results are ignored: a missing member leaves that child unbound but does not fail the
        // record.
        for (JObject* child : m_children)
            child->Parse(node, -1);
    } else if (type == JSON_TYPE_ARRAY) {
        DropElements();
        const int count = cJSON_GetArraySize(node);
        for (int i = 0; i < count; ++i) {
            // Asked once per item; where NewChild returns null, as the base class does, the array
            // is bound without elements.
            std::unique_ptr<JObject> element = NewChild();
            if (element == nullptr)
                continue;
            JObject* bound = element.get();
            m_elements.push_back(std::move(element));
            Register(bound);
            // Binding by position: the element's own name plays no part.
            bound->Parse(node, i);
        }
    }
    return 0;
}

int JObject::Parse(const char* text)
{
    // This frees the old tree before the text is read, so text must not point into that tree.
    Clear();
    cJSON* tree = text != nullptr ? cJSON_Parse(text) : nullptr;
    // For the name "cfg" and the text {"cfg":{"a":1}}, m_root becomes the outer object and m_node
    // the inner one.
    if (m_name.length() > 0) {
        m_root = tree;
        Parse(m_root, -1);
        return 0;
    }
    // Root and node coincide here, which is the state TakeTreeOf demands of a child.
    m_root = m_node = tree;
    if (tree == nullptr)
        return -1;
    for (JObject* child : m_children)
        child->Parse(tree, -1);
    return 0;
}

const char* JObject::ToString()
{
    // Kept in a member so that the returned pointer outlives the call; the next ToString replaces
    // it.
    m_text = XBASIC::CUlvJson::ToString(m_node, "");
    return m_text.c_str();
}

const char* JObject::Name()
{
    return m_name.c_str();
}

void JObject::SetName(const char* name)
{
    // The current binding stays; the new name counts from the next lookup by name and as the key
    // in AddChild.
    m_name = name != nullptr ? name : "";
}

int JObject::ToInt()
{
    return XBASIC::CUlvJson::ToInt(m_node, 0);
}

bool JObject::ToBool()
{
    return XBASIC::CUlvJson::ToBool(m_node, false);
}

int JObject::SetValue(int value)
{
    XBASIC::CUlvJson::SetValue(m_node, value);
    return 0;
}

int JObject::SetValue(bool value)
{
    XBASIC::CUlvJson::SetValue(m_node, value ? 1 : 0);
    return 0;
}

int JObject::SetValue(const char* value)
{
    XBASIC::CUlvJson::SetValue(m_node, value);
    return 0;
}

std::unique_ptr<JObject> JObject::NewChild()
{
    return nullptr;
}

// Clears the child's m_root but leaves its m_node, so the child still reads its node while the
// caller attaches it. A caller whose attach fails must give the tree back with JSON_SetParent, or
// nobody would free it.
bool JObject::TakeTreeOf(JObject* child)
{
    if (m_node == nullptr || child == nullptr || child->m_node == nullptr || child->m_node != child->m_root)
        return false;
    child->JSON_SetParent(nullptr);
    return true;
}

int JObject::AddChild(JObject* child)
{
    if (!TakeTreeOf(child))
        return -1;
    if (!cJSON_AddItemToObject(m_node, child->m_name.c_str(), child->m_node)) {
        // The tree stays with the child, as before the call.
        child->JSON_SetParent(child->m_node);
        return -1;
    }
    // From here on Parse and Clear of this object reach the child too.
    Register(child);
    return 0;
}

// Must run before the item is deleted, since it finds the children by comparing node pointers.
// Clear also unbinds whatever is registered below them.
void JObject::UnbindChildrenAt(cJSON* item)
{
    if (item == nullptr)
        return;
    for (JObject* child : m_children) {
        if (child->m_node == item)
            child->Clear();
    }
}

int JObject::DelChild(const char* name)
{
    if (m_node == nullptr)
        return -1;
    if (name != nullptr) {
        UnbindChildrenAt(cJSON_GetObjectItem(m_node, name));
        cJSON_DeleteItemFromObject(m_node, name);
    }
    return 0;
}

char* JObject::GetChannelName(int index, const char* base, char* out, int size)
{
    if (out == nullptr || size < 1)
        return out;
    if (base == nullptr)
        base = "";
    // With base "A" and index 3 the result is "A.[3]"; a size of 4 cuts it to "A.[" and the NUL.
    if (index < 0)
        std::snprintf(out, static_cast<std::size_t>(size), "%s", base);
    else
        std::snprintf(out, static_cast<std::size_t>(size), "%s.[%d]", base, index);
    return out;
}

// The path starts at m_root, not at m_node, so an object bound only through its parent gets def.
// For "a/b[2]/c" the loop goes through a to item 2 of its member b, and c is then read there as an
// int.
int JObject::GetBoolOfObjs(const char* path, int def)
{
    // Split as OS::StrArray splits; every item but the last is a member, "name[n]" an array item.
    std::vector<std::pair<const char*, int>> items;
    if (path != nullptr)
        XBASIC::JsonPath::ForEachItem(path, static_cast<int>(std::strlen(path)), [&items](const char* item, int n) {
            items.emplace_back(item, n);
            return true;
        });
    if (items.empty() || m_root == nullptr)
        return def;
    cJSON* node = m_root;
    for (std::size_t i = 0; i + 1 < items.size() && node != nullptr; ++i)
        node = XBASIC::JsonPath::MemberStep(node, items[i].first, items[i].second);
    // The items point into path and end at a slash or the NUL, so the last one is copied to get
    // its own terminator.
    const std::string last(items.back().first, static_cast<std::size_t>(items.back().second));
    return XBASIC::CUlvJson::GetValueToInt(node, last.c_str(), def);
}

void JObject::Clear()
{
    // Children let go of their nodes before the tree is deleted. DropElements waits until the loop
    // is over because it erases from the list being walked.
    for (JObject* child : m_children)
        child->Clear();
    DropElements();
    m_node = nullptr;
    cJSON_Delete(m_root);
    m_root = nullptr;
}

void JObject::JSON_SetParent(cJSON* tree)
{
    m_root = tree;
}

int JObject::JSON_AddToArray(JObject* child)
{
    if (!TakeTreeOf(child))
        return -1;
    if (!cJSON_AddItemToArray(m_node, child->m_node)) {
        // The array did not take the tree, so the child owns it again.
        child->JSON_SetParent(child->m_node);
        return -1;
    }
    return 0;
}

int JObject::JSON_DelFromArray(int index)
{
    if (m_node == nullptr)
        return -1;
    // Looked up first, while the index still names the item about to be deleted; an index out of
    // range finds nothing and the call still gives 0.
    UnbindChildrenAt(cJSON_GetArrayItem(m_node, index));
    cJSON_DeleteItemFromArray(m_node, index);
    return 0;
}

int JIntObj::Value()
{
    return XBASIC::CUlvJson::ToInt(Node(), 0);
}

JIntObj& JIntObj::operator=(int value)
{
    XBASIC::CUlvJson::SetValue(Node(), value);
    return *this;
}

double JDoubleObj::Value()
{
    return XBASIC::CUlvJson::ToDouble(Node(), 0.0);
}

JDoubleObj& JDoubleObj::operator=(double value)
{
    XBASIC::CUlvJson::SetValue(Node(), value);
    return *this;
}

const char* JStrObj::Value()
{
    // Read from the node on each call; m_value only keeps the text alive for the caller.
    m_value = XBASIC::CUlvJson::ToString(Node(), "");
    return m_value.c_str();
}

JStrObj& JStrObj::operator=(const char* value)
{
    m_value = value != nullptr ? value : "";
    XBASIC::CUlvJson::SetValue(Node(), value);
    return *this;
}

int JIntHex::Value()
{
    const char* text = JStrObj::Value();
    // The tests stop at the first mismatch, so a short text is not read past its NUL. The digit
    // test matters because %x alone would also take blanks or a sign after the prefix.
    if (text[0] != '0' || text[1] != 'x' || !std::isxdigit(static_cast<unsigned char>(text[2])))
        return 0;
    unsigned value = 0;
    std::sscanf(text, "0x%x", &value);
    return static_cast<int>(value);
}

int JIntHex::ToInt()
{
    // Resolves to the hex reading of this class, so callers holding a JObject get the same number
    // as Value.
    return Value();
}

int JIntHex::SetValue(int value)
{
    *this = value;
    return 0;
}

int JIntHex::SetValue(bool value)
{
    *this = value ? 1 : 0;
    return 0;
}

JIntHex& JIntHex::operator=(int value)
{
    char text[64];
    // Negative values go through unsigned: with 32-bit ints, -1 is stored as "0xffffffff" and
    // Value turns it back into -1.
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    JStrObj::operator=(text);
    return *this;
}

bool JBoolObj::Value()
{
    return XBASIC::CUlvJson::ToBool(Node(), false);
}

JBoolObj& JBoolObj::operator=(bool value)
{
    XBASIC::CUlvJson::SetValue(Node(), value ? 1 : 0);
    return *this;
}
