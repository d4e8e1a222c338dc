// How the JSON object model is named and exported. Inside UlvarSDK nothing is exported and the
// document class is XBASIC::CUlvJson; built as libUlvJson.so (ULVJSON_LIBRARY) the exported
// classes are marked here and the document class lives outside any namespace.
#pragma once

#if defined(ULVJSON_LIBRARY)
#define ULVJSON_API __attribute__((visibility("default")))
#define ULVJSON_LOCAL __attribute__((visibility("hidden")))
#define ULVJSON_DOC_NAMESPACE_BEGIN
#define ULVJSON_DOC_NAMESPACE_END
#else
#define ULVJSON_API
#define ULVJSON_LOCAL
#define ULVJSON_DOC_NAMESPACE_BEGIN namespace XBASIC {
#define ULVJSON_DOC_NAMESPACE_END }
#endif
