// What this build supports (for plug-ins, scripts and the about box) and the version and
// platform texts. GUI thread.
#pragma once

#include <QString>
#include <QVariantMap>

// The SDK library whose MD5 the capabilities report, opened by this bare name, i.e. relative
// to the process's current folder.
extern const QString sdk_library_file;  // "libUlvarSDK.so"

// Built anew on every call: ci_support, ul_support (true), offline_upgrade, pack_diag (false)
// and ullib_main_md5 (lower-case hex MD5 of the SDK library, absent when it cannot be read).
QVariantMap capabilities();
// "key: value" per capability in ascending key order, joined by "\n" or by ", ".
QString capabilities_text(bool multiline);

QString platform_text();  // "Linux 64 bit", translated in the context "caps"
QString version_text();  // "0.5, build #1964", translated in the context "caps"
