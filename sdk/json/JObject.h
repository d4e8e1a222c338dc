// The JSON object model: records whose members are JObjects registered with their parent under
// their JSON member names; parsing a text binds the whole tree to the parsed nodes, leaves read
// and write their node in place, and printing shows every change. No locks: a record and its tree
// belong to one thread at a time.
#pragma once

#include "strings/SZString.h"
#include "strings/UlvJsonExport.h"

#include <cjson/cJSON.h>

#include <memory>
#include <vector>

// Ownership: members and array elements are owned by whoever made them (a record's members by the
// record, the elements that NewChild returns by the object that bound the array); a JObject never
// deletes a child it did not get from NewChild. Bound nodes belong to the tree of the object that
// parsed the text (normally the outermost), so leaves must not be read after that tree's next
// Parse, Clear or destruction. Objects are not copyable: their children point at the members of
// the object that registered them.
class ULVJSON_API JObject {
public:
    explicit JObject(JObject* parent = nullptr, const char* name = "");
    JObject(const JObject&) = delete;
    JObject& operator=(const JObject&) = delete;
    virtual ~JObject();

    // Binds this object as member Name() of parent (index -1) or as item index of an array parent.
    // 0, or -1 when no node was found (this object is then unbound; its children stay as they were).
    virtual int Parse(cJSON* parent, int index);
    // Clears, parses the text and binds the tree. A named object binds to its member of the parsed
    // root and answers 0 even when that fails; an unnamed one is the root and answers -1 for a text
    // that does not parse.
    virtual int Parse(const char* text);
    // The bound node as text (objects and arrays in the indented form); the empty text unbound.
    virtual const char* ToString();
    virtual const char* Name();
    // Null gives the empty name.
    virtual void SetName(const char* name);
    virtual int ToInt();
    virtual bool ToBool();
    // Writes into the bound node (nothing when unbound); 0.
    virtual int SetValue(int value);
    virtual int SetValue(bool value);
    virtual int SetValue(const char* value);
    // A class with array members returns a new element here; it is bound to one array item and
    // deleted by the next Clear, the next bind of the array, or the destruction of this object.
    virtual std::unique_ptr<JObject> NewChild();
    // Moves the child's own tree (the child must be bound to the root of a tree it parsed) into
    // this object's node as member Name() of the child, and registers the child. 0, or -1 when
    // either is unbound or the child's node is not its own root.
    virtual int AddChild(JObject* child);
    // Deletes the member from the bound node and unbinds every registered child bound to it. 0, or
    // -1 when unbound.
    virtual int DelChild(const char* name);
    // base when index < 0, else "%s.[%d]" of base and index, cut to fit size bytes; returns out.
    virtual char* GetChannelName(int index, const char* base, char* out, int size);
    // An int read from this object's own parsed tree by path; def without a tree or member.
    virtual int GetBoolOfObjs(const char* path, int def);
#if defined(ULVJSON_LIBRARY)
protected:
#endif
    // Unbinds this object and every registered child, deletes the elements made by NewChild and
    // the tree this object owns.
    virtual void Clear();
#if defined(ULVJSON_LIBRARY)
public:
#endif

    // Takes tree as the tree this object owns, without deleting the one it owned before.
    void JSON_SetParent(cJSON* tree);
    // Moves the child's own tree into this bound array; 0, or -1 (as AddChild). The child is not
    // registered.
    int JSON_AddToArray(JObject* child);
    // Deletes item index of the bound array and unbinds the children bound to it; 0, or -1 unbound.
    int JSON_DelFromArray(int index);

protected:
    cJSON* Node() const
    {
        return m_node;
    }

private:
    ULVJSON_LOCAL void Register(JObject* child);
    ULVJSON_LOCAL void UnbindChildrenAt(cJSON* item);
    ULVJSON_LOCAL void DropElements();
    // Hands the child's own tree over; false when the child does not own the tree it is bound to.
    ULVJSON_LOCAL bool TakeTreeOf(JObject* child);

    OS::SZString m_name;
    cJSON* m_node = nullptr;
    cJSON* m_root = nullptr;
    std::vector<JObject*> m_children;
    std::vector<std::unique_ptr<JObject>> m_elements;
    OS::SZString m_text;
};

class ULVJSON_API JIntObj : public JObject {
public:
    using JObject::JObject;
    int Value();
    virtual JIntObj& operator=(int value);
};

class ULVJSON_API JDoubleObj : public JObject {
public:
    using JObject::JObject;
    double Value();
    virtual JDoubleObj& operator=(double value);
};

class ULVJSON_API JStrObj : public JObject {
public:
    using JObject::JObject;
    // The text of the bound node (kept until the next Value or assignment).
    const char* Value();
    virtual JStrObj& operator=(const char* value);

private:
    OS::SZString m_value;
};

// An int kept as the text "0x%x".
class ULVJSON_API JIntHex : public JStrObj {
public:
    using JStrObj::JStrObj;
    using JStrObj::operator=;
    // The text read with "0x%x"; 0 when it does not start with "0x" and a hex digit.
    int Value();
    int ToInt() override;
    int SetValue(int value) override;
    int SetValue(bool value) override;
    using JStrObj::SetValue;
    virtual JIntHex& operator=(int value);
};

class ULVJSON_API JBoolObj : public JObject {
public:
    using JObject::JObject;
    bool Value();
    virtual JBoolObj& operator=(bool value);
};
