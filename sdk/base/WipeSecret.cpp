#include "base/WipeSecret.h"

#include <string.h>

namespace XBASIC {

void WipeSecret(void* bytes, std::size_t n)
{
    // explicit_bzero: a plain memset before a free is a dead store the optimiser may remove.
    if (bytes != nullptr && n > 0)
        explicit_bzero(bytes, n);
}

void WipeSecret(std::string& text)
{
    // Growing to the capacity reallocates nothing and makes every byte of the buffer addressable.
    text.resize(text.capacity());
    WipeSecret(text.data(), text.size());
    text.clear();
}

void WipeSecret(OS::SZString& text)
{
    WipeSecret(const_cast<char*>(text.c_str()), static_cast<std::size_t>(text.capacity()));
    text = "";
}

CSecretData::CSecretData(const char* data, int length, int copy) : XData(data, length, copy) { }

CSecretData::~CSecretData()
{
    WipeSecret(Data(), Size() > 0 ? static_cast<std::size_t>(Size()) : 0);
}

}  // namespace XBASIC
