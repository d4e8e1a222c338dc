#include "base/HandleCalls.h"

#include "base/XIndex.h"

#include <cstdint>
#include <cstdio>

namespace XBASIC {

namespace {

// Runs call(object) under the handle's table lock; fallback when nothing lives under the handle.
template <typename Call, typename Result>
Result WithObject(XHandle handle, Result fallback, Call call)
{
    CXIndex& table = GetObjectTable(handle.Table());
    auto* object = static_cast<CMSGObject*>(table.LockGet(handle));
    if (object == nullptr)
        return fallback;
    Result result = call(object);
    table.UnLock(handle);
    return result;
}

}  // namespace

int CancelDelayMsg(int idHandle)
{
    if (XMSG* msg = TakeMsgById(idHandle))
        msg->Release();
    return SendMsg(GetManagerHandle(), XMSG::NewMsg(XMSG_CANCEL_DELAY_MSG, idHandle));
}

int DestroyObject(XHandle handle, int value)
{
    auto* object = static_cast<CMSGObject*>(GetObjectTable(handle.Table()).Remove(handle));
    if (object == nullptr)
        return EE_OBJ_NOT_EXIST;
    // From here on no call through the handle reaches the object, and this call owns the table's
    // reference.
    if (CRunDriver::OnWorker()) {
        // A worker never waits for another object's handler: two handlers destroying each other's
        // object would wait for each other for ever (and a handler ending its own object would wait
        // for itself). A running object is finished by its own worker once its handler returns.
        object->SetDestroyValue(value);
        const int stop = object->GetDriver()->RemoveRunLater(object);
        if (stop == 1)
            return 0;
        if (stop == -1) {
            std::printf("Programe Error[%s:%d]\r\n", __FILE__, __LINE__);
            return EE_OBJ_NOT_EXIST;
        }
    } else if (object->StopRun() == -1) {
        // Somebody else is stopping the unit: wait for that stop to end, then finish the
        // destruction instead of leaking the object.
        std::printf("Programe Error[%s:%d]\r\n", __FILE__, __LINE__);
        object->GetDriver()->WaitStopped(object);
        object->FinishDestroy(value);
        return EE_OBJ_NOT_EXIST;
    }
    object->FinishDestroy(value);
    return 0;
}

int DestroyObjectAsyn(XHandle handle)
{
    return AskManagerToDestroy(handle);
}

CMSGObject* DetachObject(XHandle handle)
{
    return static_cast<CMSGObject*>(GetObjectTable(handle.Table()).Remove(handle));
}

int IsObjExist(XHandle handle)
{
    return GetObjectTable(handle.Table()).IsValid(handle);
}

bool IsObjOfKind(XHandle handle, const ObjectTest& test)
{
    return WithObject(handle, false, [&](CMSGObject* o) { return test(o); });
}

int GetObjIntAttr(XHandle handle, int key, int def)
{
    return WithObject(handle, def, [&](CMSGObject* o) { return o->GetIntAttr(key, def); });
}

const char* GetObjStrAttr(XHandle handle, int key, OS::SZString& out)
{
    WithObject(handle, 0, [&](CMSGObject* o) {
        o->GetStrAttr(key, out);
        return 0;
    });
    return out.c_str();
}

void* GetObjPtrAttr(XHandle handle, int key, void* def)
{
    return WithObject(handle, static_cast<void*>(nullptr), [&](CMSGObject* o) { return o->GetPtrAttr(key, def); });
}

IReferable* GetObjObjAttr(XHandle handle, int key)
{
    return WithObject(handle, static_cast<IReferable*>(nullptr), [&](CMSGObject* o) { return o->GetObjAttr(key); });
}

int SetObjIntAttr(XHandle handle, int key, int value)
{
    return WithObject(handle, int(EE_OBJ_NOT_EXIST), [&](CMSGObject* o) { return o->SetIntAttr(key, value); });
}

int SetObjStrAttr(XHandle handle, int key, const char* text)
{
    return WithObject(handle, int(EE_OBJ_NOT_EXIST), [&](CMSGObject* o) { return o->SetStrAttr(key, text); });
}

int SetObjPtrAttr(XHandle handle, int key, void* ptr)
{
    return WithObject(handle, int(EE_OBJ_NOT_EXIST), [&](CMSGObject* o) { return o->SetPtrAttr(key, ptr); });
}

int SetObjObjAttr(XHandle handle, int key, IReferable* object)
{
    if (object != nullptr)
        object->AddRef();
    int result = WithObject(handle, int(EE_OBJ_NOT_EXIST), [&](CMSGObject* o) { return o->SetObjAttr(key, object); });
    if (object != nullptr)
        object->Release();
    return result;
}

int SetObjUserHandle(XHandle handle, XHandle user)
{
    return WithObject(handle, int(EE_OBJ_NOT_EXIST), [&](CMSGObject* o) { return o->SetUserHandle(user); });
}

int CancelObjMsg(XHandle handle, int idHandle, int cancel, int msgId, int param4, XHandle sender, void* user)
{
    return WithObject(handle, int(EE_OBJ_NOT_EXIST),
                      [&](CMSGObject* o) { return o->CancelMsg(idHandle, cancel, msgId, param4, sender, user); });
}

int CancelMsgByHandle(XHandle handle, int msgId)
{
    return WithObject(handle, int(EE_OBJ_NOT_EXIST), [&](CMSGObject* o) {
        o->RemovePendingMsgs(msgId, 0, 0, 0, 0, nullptr);
        return 0;
    });
}

int SetObjTypeName(XHandle handle, const char* text)
{
    return SendMsg(handle, XMSG::NewStrMsg(XMSG_SET_TYPE_NAME, 0, text));
}

int SetObjName(XHandle handle, const char* text)
{
    return SendMsg(handle, XMSG::NewStrMsg(XMSG_SET_OBJ_NAME, 0, text));
}

}  // namespace XBASIC
