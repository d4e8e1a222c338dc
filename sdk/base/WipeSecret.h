// Wipes secrets (session keys, password hashes, login texts) from memory before it is freed or
// reused, with stores the compiler may not drop as dead, and a byte buffer that wipes itself when it
// goes. Any thread; the caller owns what it wipes.
#pragma once

#include "base/XData.h"
#include "strings/SZString.h"

#include <cstddef>
#include <string>

namespace XBASIC {

// Zeroes n bytes; null or 0 does nothing.
void WipeSecret(void* bytes, std::size_t n);
// The whole buffer of the text (its capacity, not only its length), then the text is empty.
void WipeSecret(std::string& text);
void WipeSecret(OS::SZString& text);

// An XData whose bytes are wiped when the last reference goes. Whoever replaces its bytes earlier
// (XData::SetData) wipes them first.
class CSecretData : public XData {
public:
    CSecretData(const char* data, int length, int copy);
    ~CSecretData() override;
    CSecretData(const CSecretData&) = delete;
    CSecretData& operator=(const CSecretData&) = delete;
};

}  // namespace XBASIC
