/*
 * Opens a device's port, named or unnamed, and starts it again whenever the device logs in. The
 * object first registers as the port's listener, and only once that is accepted does it send
 * "Start"; the outcome goes to the user, and a failure of either step destroys the object. Later
 * starts are answered under an id of their own, so their failures run a retry timer instead of
 * reaching the user.
 */
#include "media/ChnTransCom.h"

#include "base/HandleCalls.h"
#include "base/XTimer.h"
#include "device/NetDevice.h"
#include "json/UlvJson.h"

namespace ULVR_LIB {

namespace {

enum : int {
    ID_TRANS = 1578,
    ID_DATA_NAMED = 1583,
    ID_DATA_UNNAMED = 1581,
};

}  // namespace

CChnTransCom::CChnTransCom(XHandle user, XHandle device, const char* portName)
    : CMSGObject(user, nullptr, "ULVR_LIB::CChnTransCom::CChnTransCom", nullptr), m_device(device),
      m_portName(portName != nullptr ? portName : "")
{
}

void CChnTransCom::Register()
{
    XMSG* reg =
        XMSG::NewMsgFrom(GetHandle(), DEV_MSG_PORT_LISTEN, 0, m_portName.empty() ? ID_DATA_UNNAMED : ID_DATA_NAMED,
                         GetUserHandle().Value(), nullptr, m_portName.c_str());
    // If the device can't be reached no answer will come, so the object posts the error to itself
    // and OnMsg handles both cases in one place.
    if (XBASIC::SendMsg(m_device, reg) < 0)
        XBASIC::SendMsg(GetHandle(), XMSG::NewMsg(DEV_MSG_PORT_LISTEN, XBASIC::EE_OBJ_NOT_EXIST));
}

CChnTransCom::~CChnTransCom()
{
    // Not every end passes through the close message, so the timer is stopped here too.
    StopRetry();
}

std::string CChnTransCom::BuildBody(bool start) const
{
    XBASIC::CUlvJson json("{}");
    cJSON* root = json.GetJson(nullptr);
    cJSON_AddStringToObject(root, "Name", "OPTrans");
    cJSON* trans = cJSON_AddObjectToObject(root, "OPTrans");
    cJSON_AddStringToObject(trans, "Action", start ? "Start" : "Stop");
    cJSON_AddStringToObject(trans, "CommName", m_portName.c_str());
    cJSON_AddStringToObject(root, "SessionID", "0x00000");
    char* printed = cJSON_PrintUnformatted(root);
    // cJSON returns null when it can't allocate, which gives an empty body; otherwise the text is
    // copied before it is freed.
    std::string body = printed != nullptr ? printed : "";
    cJSON_free(printed);
    return body;
}

void CChnTransCom::SendOPTrans(int answerId, bool start)
{
    const std::string body = BuildBody(start);
    // answerId decides what the answer does in OnMsg: reach the user, steer the retry timer, or be
    // ignored after a stop.
    auto* request = new CQHDevPTL(ID_TRANS, body.data(), static_cast<int>(body.size()));
    // The first start's answer reaches the user as the device's text.
    request->SetAnswerForm(EAnswerForm::Text);
    request->AddRef();
    PostPtlToDevice(m_device, GetHandle(), request, 0, 0, answerId);
    request->Release();
}

void CChnTransCom::StopRetry()
{
    XB_StopXTimer(m_retryTimer);
}

int CChnTransCom::OnMsg(XMSG* msg)
{
    switch (msg->id) {
    case TRANS_MSG_BEGIN:
        Register();
        return 0;
    case DEV_MSG_PORT_LISTEN:
        if (msg->param1 < 0) {
            // Reported under the first start's id, so the user waits for one message whichever
            // step failed.
            XBASIC::SendMsg(GetUserHandle(), XMSG::NewMsgFrom(GetHandle(), TRANS_MSG_FIRST_START, msg->param1));
            DestroySelf();
        } else {
            SendOPTrans(TRANS_MSG_FIRST_START, true);
        }
        return 0;
    case TRANS_MSG_FIRST_START: {
        // Read before the message is handed on, as it must not be touched after that.
        const int result = msg->param1;
        XBASIC::SendMsg(GetUserHandle(), msg);
        if (result < 0)
            DestroySelf();
        return 0;
    }
    case TRANS_MSG_RESTART:
        // A running timer is left alone, so repeated failures don't stack up timers.
        if (msg->param1 < 0 && m_retryTimer == 0)
            m_retryTimer = XB_SetXTimer(GetHandle(), kRetryMs, XMSG::NewMsg(TRANS_MSG_RETRY), -1);
        else if (msg->param1 >= 0)
            StopRetry();
        return 0;
    case TRANS_MSG_RETRY:
        // Without a session the tick is skipped; the next login sends the start itself.
        if (XBASIC::GetObjIntAttr(m_device, DEV_ATTR_SESSION_ID, 0) > 0)
            SendOPTrans(TRANS_MSG_RESTART, true);
        return 0;
    case DEV_MSG_STATE:
        if (msg->param1 == DEV_STATE_LOGGED_IN)
            SendOPTrans(TRANS_MSG_RESTART, true);
        else if (msg->param1 == DEV_STATE_DISCONNECTED)
            StopRetry();
        return 0;
    case TRANS_MSG_CLOSE:
        // The device's answer to the stop below comes with the same id: it closes nothing.
        if (msg->sender == m_device)
            return 0;
        // The stop goes out before the listener is removed, and the caller is answered before the
        // object destroys itself.
        SendOPTrans(TRANS_MSG_CLOSE, false);
        XBASIC::SendMsg(m_device, XMSG::NewMsgFrom(GetHandle(), DEV_MSG_PORT_UNLISTEN));
        StopRetry();
        ReplyMsg(msg, 0);
        DestroySelf();
        return 0;
    default:
        return CMSGObject::OnMsg(msg);
    }
}

}  // namespace ULVR_LIB
