// How the strings and the JSON object model are named and exported. Inside UlvarSDK nothing is
// exported, the string class is OS::SZString and the document class XBASIC::CUlvJson. Built as
// libUlvJson.so (ULVJSON_LIBRARY) the exported classes are marked here, both classes live outside
// any namespace (OS::SZString and XBASIC::CUlvJson then name them), and where the library keeps an
// older rule the sources say so beside the SDK's.
#pragma once

#if defined(ULVJSON_LIBRARY)
#define ULVJSON_API __attribute__((visibility("default")))
#define ULVJSON_LOCAL __attribute__((visibility("hidden")))
#define ULVJSON_STRING_NAMESPACE_BEGIN
#define ULVJSON_STRING_NAMESPACE_END
#define ULVJSON_DOC_NAMESPACE_BEGIN
#define ULVJSON_DOC_NAMESPACE_END
#else
#define ULVJSON_API
#define ULVJSON_LOCAL
#define ULVJSON_STRING_NAMESPACE_BEGIN namespace OS {
#define ULVJSON_STRING_NAMESPACE_END }
#define ULVJSON_DOC_NAMESPACE_BEGIN namespace XBASIC {
#define ULVJSON_DOC_NAMESPACE_END }
#endif
