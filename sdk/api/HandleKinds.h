// The kinds of object a caller's handle names, and the one way an export that takes a handle
// reaches its object: only when the object is of a kind the export acts on. A handle of another
// kind is answered as one that names nothing (ULVR_EE_OBJ_NOT_EXIST, or nothing done), so that a
// handle passed by mistake never ends or disturbs an object of another kind. Any thread.
#pragma once

#include "base/XHandle.h"
#include "base/XMSG.h"

namespace ULVR_LIB {

// Bits of a set of kinds.
enum HandleKind : unsigned {
    KIND_DEVICE = 1u << 0,  // a device session: a login's, or a device that registered itself
    KIND_LIVE = 1u << 1,  // a live stream or face-picture channel
    KIND_TALK = 1u << 2,  // a talk channel
    KIND_RECORD = 1u << 3,  // a playback or download session
    KIND_MEDIA = KIND_LIVE | KIND_TALK | KIND_RECORD,
    KIND_TRANS_COM = 1u << 4,  // a serial port in transparent use
    KIND_CLOUD_UPGRADE = 1u << 5,  // an upgrade from the device's cloud service
    KIND_SERVER = 1u << 6,  // the server of devices that register by themselves
};

// Whether a live object of one of the kinds is under the handle. Should it end meanwhile, its
// handle names no newer object (each reuse of a slot moves the slot's generation on): a later call
// through the handle reaches that object or nothing.
bool IsOfKind(XHandle handle, unsigned kinds);
// The handle when it names an object of one of the kinds, else 0, which names nothing: an object
// made around it (a session, an upgrade) then meets a gone device.
XHandle OfKind(XHandle handle, unsigned kinds);
// Posts the message when the handle names an object of one of the kinds (checked and posted
// under one hold of the handle table's lock); else releases a floating message and answers
// EE_OBJ_NOT_EXIST, as a post to a gone object.
int PostToKind(XHandle handle, unsigned kinds, XMSG* msg);

}  // namespace ULVR_LIB
