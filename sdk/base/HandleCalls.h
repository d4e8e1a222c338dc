// Calls that reach a message object through its handle: each finds the object in its table, runs
// one operation while holding that table's lock, and answers EE_OBJ_NOT_EXIST (or null, 0 or the
// caller's default) when nothing lives under the handle. Any thread. Posting (SendMsg,
// SendMsgToHead, SendDelayMsg) lives with the message object in MSGObject.h, which this includes.
#pragma once

#include "base/MSGObject.h"

#include <string>

namespace XBASIC {

int CancelDelayMsg(int idHandle);
// Removes the object from its table (its handle is dead when this returns), waits for its running
// handler, drops its queue and pending requests, calls OnDestroy(value) and hands the table's
// reference to the release queue. On a worker (from a handler, its own object's included) it
// never waits: an object whose handler runs is finished by its own worker right after that
// handler returns. Never while holding a table lock: it may wait for the object's handler.
int DestroyObject(XHandle handle, int value = 0);
int DestroyObjectAsyn(XHandle handle);
// Takes the object out of its table; the table's reference passes to the caller. Null when none.
CMSGObject* DetachObject(XHandle handle);
int IsObjExist(XHandle handle);
// Whether an object lives under the handle and passes the test (run under the table's lock): an
// export that ends objects of one kind checks the kind of what a caller's handle names.
bool IsObjOfKind(XHandle handle, const ObjectTest& test);

int GetObjIntAttr(XHandle handle, int key, int def);
const char* GetObjStrAttr(XHandle handle, int key, OS::SZString& out);
void* GetObjPtrAttr(XHandle handle, int key, void* def);
IReferable* GetObjObjAttr(XHandle handle, int key);
int SetObjIntAttr(XHandle handle, int key, int value);
int SetObjStrAttr(XHandle handle, int key, const char* text);
int SetObjPtrAttr(XHandle handle, int key, void* ptr);
int SetObjObjAttr(XHandle handle, int key, IReferable* object);
int SetObjUserHandle(XHandle handle, XHandle user);
int CancelObjMsg(XHandle handle, int idHandle, int cancel, int msgId, int param4, XHandle sender, void* user);
int CancelMsgByHandle(XHandle handle, int msgId);
int SetObjTypeName(XHandle handle, const char* text);
int SetObjName(XHandle handle, const char* text);

}  // namespace XBASIC
