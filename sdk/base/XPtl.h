// The reference-counted base of one protocol message: loaded from received bytes, packed into its
// wire text, and keeping that text for re-sending. Shared between threads only by its count.
#pragma once

#include "base/Referable.h"

class CXPtl : public XBASIC::IReferable {
public:
    CXPtl() = default;
    ~CXPtl() override;

    // Loads the message from received bytes; the base accepts anything and answers n.
    virtual int ParseData(const char* data, int n);
    // Frees the packed text when this message owns it and forgets it (the length stays).
    virtual void Clear();
    // Packs the message; the base has no text: null and length 0.
    virtual const char* ToString(int* length);
    // The packed text when there is one, else ToString.
    virtual const char* GetString(int* length);

protected:
    // Adopts a packed text; owned texts come from new[] and are freed by Clear.
    void SetPacked(char* text, int length, int owned);

private:
    char* m_packed = nullptr;
    int m_packedLength = 0;
    int m_ownsPacked = 0;
};
