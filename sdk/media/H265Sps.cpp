/*
 * Walks a sequence parameter set bit by bit to pick out a few values. Many fields have variable
 * length or depend on earlier flags, so each Skip helper has to consume exactly the bits its
 * syntax takes; one bit too few or too many shifts everything read after it. ParseH265Sps and
 * BuildHevcConfigRecord each start a CNaluReader on the payload and follow the same field order,
 * the record stopping after the bit depths. GetH265PictureSize finds the unit in a buffer and
 * hands its payload to ParseH265Sps.
 */
#include "media/H265Sps.h"

#include "media/Nalu.h"
#include "media/NaluReader.h"

namespace FILE_LIB {

namespace {

constexpr int kH265SpsType = 33;
constexpr int kSmallestPayload = 20;

// The sub-layer part of profile_tier_level() after its 12 general bytes.
void SkipSubLayerProfiles(CNaluReader& r, int maxSubLayersMinus1)
{
    // The flags of all sub-layers come before the first sub-layer's data, so they have to be
    // remembered. Both callers refuse a count above 6, which keeps the indexes inside the 8
    // entries.
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.ReadBits(1) != 0;
        levelPresent[i] = r.ReadBits(1) != 0;
    }
    // Padding fills the flag pairs up to 8, 16 bits in total: 2 sub-layers give 4 flag bits and 6
    // padding pairs of 2 bits. With no sub-layers the padding is absent too.
    if (maxSubLayersMinus1 > 0)
        for (int i = maxSubLayersMinus1; i < 8; ++i)
            r.ReadBits(2);
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        // The 88 profile bits are read in parts, as no read here asks for more than 32 bits at
        // once.
        if (profilePresent[i]) {
            r.ReadBits(32);
            r.ReadBits(32);
            r.ReadBits(24);
        }
        if (levelPresent[i])
            r.ReadBits(8);
    }
}

// scaling_list_data().
bool SkipScalingListData(CNaluReader& r)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has only matrices 0 and 3, hence the step of 3.
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.ReadBits(1)) {
                r.ReadUE();
            } else {
                // The shift gives 16, 64, 256 and 1024 for sizeId 0 to 3, capped at 64 coded
                // coefficients. Sizes 2 and 3 carry a DC value before them. These are signed
                // codes, but they are as long as unsigned ones, so ReadUE passes over them
                // correctly.
                const int coefficients = 1 << (4 + (sizeId << 1)) < 64 ? 1 << (4 + (sizeId << 1)) : 64;
                if (sizeId > 1)
                    r.ReadUE();
                for (int i = 0; i < coefficients && !r.RanOut(); ++i)
                    r.ReadUE();
            }
            if (r.RanOut())
                return false;
        }
    }
    return true;
}

// st_ref_pic_set(index) of an SPS; numDeltaPocs holds the counts of the sets before it.
bool SkipShortTermRefPicSet(CNaluReader& r, int index, std::uint32_t* numDeltaPocs)
{
    // A set after the first may be predicted from the one just before it, so its length in bits
    // depends on that set's count.
    if (index != 0 && r.ReadBits(1)) {
        r.ReadBits(1);  // delta_rps_sign
        r.ReadUE();  // abs_delta_rps_minus1
        std::uint32_t count = 0;
        // One entry more than the previous set's count: 3 there means 4 passes here.
        for (std::uint32_t j = 0; j <= numDeltaPocs[index - 1] && !r.RanOut(); ++j) {
            const bool used = r.ReadBits(1) != 0;
            // The second flag is in the stream only when the first is 0, so an entry takes one bit
            // or two. An entry with both flags 0 is left out of the count that the next set relies
            // on.
            const bool useDelta = used || r.ReadBits(1) != 0;
            if (used || useDelta)
                ++count;
        }
        numDeltaPocs[index] = count;
        return !r.RanOut();
    }
    const std::uint32_t negative = r.ReadUE();
    const std::uint32_t positive = r.ReadUE();
    // The sum is taken in 64 bits so that two large counts cannot wrap to a short loop; RanOut
    // ends the loop when the payload is too short for them.
    for (std::uint64_t i = 0; i < std::uint64_t{negative} + positive && !r.RanOut(); ++i) {
        r.ReadUE();
        r.ReadBits(1);
    }
    numDeltaPocs[index] = negative + positive;
    return !r.RanOut();
}

bool SkipSubLayerHrd(CNaluReader& r, std::uint32_t cpbCount, bool subPic)
{
    // The count is coded minus one, so 0 still means one entry.
    for (std::uint32_t j = 0; j <= cpbCount && !r.RanOut(); ++j) {
        r.ReadUE();
        r.ReadUE();
        if (subPic) {
            r.ReadUE();
            r.ReadUE();
        }
        r.ReadBits(1);
    }
    return !r.RanOut();
}

// hrd_parameters(1, maxSubLayersMinus1).
bool SkipHrdParameters(CNaluReader& r, int maxSubLayersMinus1)
{
    const bool nal = r.ReadBits(1) != 0;
    const bool vcl = r.ReadBits(1) != 0;
    bool subPic = false;
    // With neither NAL nor VCL parameters these fields are absent and subPic stays false.
    if (nal || vcl) {
        subPic = r.ReadBits(1) != 0;
        if (subPic)
            r.ReadBits(8 + 5 + 1 + 5);
        r.ReadBits(4 + 4);
        if (subPic)
            r.ReadBits(4);
        r.ReadBits(5 + 5 + 5);
    }
    for (int i = 0; i <= maxSubLayersMinus1; ++i) {
        const bool fixedGeneral = r.ReadBits(1) != 0;
        // A rate fixed in general implies one fixed within the sequence, and the second flag is
        // then not in the stream. The short circuit keeps the reader from taking a bit that
        // belongs to the next field.
        const bool fixedWithinCvs = fixedGeneral || r.ReadBits(1) != 0;
        bool lowDelay = false;
        if (fixedWithinCvs)
            r.ReadUE();
        else
            lowDelay = r.ReadBits(1) != 0;
        std::uint32_t cpbCount = 0;
        // A low-delay sub-layer has no count in the stream and keeps 0, that is one entry.
        if (!lowDelay) {
            cpbCount = r.ReadUE();
            if (cpbCount > 31)
                return false;
        }
        // The NAL entries come first, then the VCL entries, both with the same count.
        if ((nal && !SkipSubLayerHrd(r, cpbCount, subPic)) || (vcl && !SkipSubLayerHrd(r, cpbCount, subPic)))
            return false;
        if (r.RanOut())
            return false;
    }
    return true;
}

// vui_parameters().
bool SkipVui(CNaluReader& r, int maxSubLayersMinus1)
{
    // Only the aspect ratio code 255 is followed by an explicit width and height of 16 bits each.
    // Here and below, a group's fields are read only when its presence flag is 1.
    if (r.ReadBits(1) && r.ReadBits(8) == 255)
        r.ReadBits(32);
    if (r.ReadBits(1))
        r.ReadBits(1);
    if (r.ReadBits(1)) {
        r.ReadBits(4);
        if (r.ReadBits(1))
            r.ReadBits(24);
    }
    if (r.ReadBits(1)) {
        r.ReadUE();
        r.ReadUE();
    }
    r.ReadBits(3);  // neutral_chroma_indication, field_seq, frame_field_info_present
    if (r.ReadBits(1))
        for (int i = 0; i < 4; ++i)
            r.ReadUE();
    if (r.ReadBits(1)) {
        r.ReadBits(32);
        r.ReadBits(32);
        if (r.ReadBits(1))
            r.ReadUE();
        // The HRD flag lies inside the timing group, so it must not be read when timing is absent.
        if (r.ReadBits(1) && !SkipHrdParameters(r, maxSubLayersMinus1))
            return false;
    }
    if (r.ReadBits(1)) {
        r.ReadBits(3);
        for (int i = 0; i < 5; ++i)
            r.ReadUE();
    }
    return !r.RanOut();
}

}  // namespace

bool ParseH265Sps(const unsigned char* payload, int length, H265SpsInfo* info)
{
    // This also refuses the negative length that GetH265PictureSize passes for a unit cut off
    // within its header.
    if (!payload || length < kSmallestPayload || !info)
        return false;
    *info = {0, 0, 0, 0};
    CNaluReader r(payload, length);
    r.ReadBits(4);  // sps_video_parameter_set_id
    const int maxSubLayersMinus1 = static_cast<int>(r.ReadBits(3));
    if (maxSubLayersMinus1 > 6)
        return false;
    r.ReadBits(1);  // sps_temporal_id_nesting_flag
    r.ReadBits(3);  // general_profile_space, general_tier_flag
    info->profile = static_cast<std::int32_t>(r.ReadBits(5));
    // These 80 bits of compatibility and constraint flags lie between the profile and the level.
    r.ReadBits(32);
    r.ReadBits(32);
    r.ReadBits(16);
    info->level = static_cast<std::int32_t>(r.ReadBits(8));
    SkipSubLayerProfiles(r, maxSubLayersMinus1);
    if (r.ReadUE() > 15)
        return false;
    const std::uint32_t chromaFormat = r.ReadUE();
    if (chromaFormat > 3)
        return false;
    // Only 4:4:4 has the separate colour plane flag.
    if (chromaFormat == 3)
        r.ReadBits(1);
    info->width = static_cast<std::int32_t>(r.ReadUE());
    info->height = static_cast<std::int32_t>(r.ReadUE());
    // The cropping offsets are passed over, not applied: a picture coded 1088 lines high with 8
    // cut off reports 1088.
    if (r.ReadBits(1))
        for (int i = 0; i < 4; ++i)
            r.ReadUE();
    const std::uint32_t lumaDepth = r.ReadUE();
    const std::uint32_t chromaDepth = r.ReadUE();
    if (r.RanOut() || lumaDepth != chromaDepth)
        return false;
    // Kept because the long-term entries below are this value plus 4 bits wide, 4 to 16 after this
    // check.
    const std::uint32_t log2MaxPocLsbMinus4 = r.ReadUE();
    if (log2MaxPocLsbMinus4 > 12)
        return false;
    const bool orderingForAll = r.ReadBits(1) != 0;
    // Without the flag only the highest sub-layer has its three values: for maxSubLayersMinus1 of
    // 2, one group instead of three.
    for (int i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
        for (int k = 0; k < 3; ++k)
            r.ReadUE();
    for (int i = 0; i < 6; ++i)
        r.ReadUE();
    // Lists may be enabled without being present, so the second flag is read only after a 1 in the
    // first.
    if (r.ReadBits(1) && r.ReadBits(1) && !SkipScalingListData(r))
        return false;
    r.ReadBits(2);  // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.ReadBits(1)) {
        r.ReadBits(8);
        r.ReadUE();
        r.ReadUE();
        r.ReadBits(1);
    }
    const std::uint32_t shortTermSets = r.ReadUE();
    if (shortTermSets > 64 || r.RanOut())
        return false;
    std::uint32_t numDeltaPocs[65] = {};
    // The sets go in ascending order, as each may need the count stored by the one before; the
    // limit of 64 keeps the index inside the array.
    for (std::uint32_t i = 0; i < shortTermSets; ++i)
        if (!SkipShortTermRefPicSet(r, static_cast<int>(i), numDeltaPocs))
            return false;
    if (r.ReadBits(1)) {
        const std::uint32_t longTerm = r.ReadUE();
        if (longTerm > 32)
            return false;
        for (std::uint32_t i = 0; i < longTerm; ++i) {
            r.ReadBits(static_cast<int>(log2MaxPocLsbMinus4) + 4);
            r.ReadBits(1);
        }
    }
    r.ReadBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (r.ReadBits(1) && !SkipVui(r, maxSubLayersMinus1))
        return false;
    return !r.RanOut();
}

int GetH265PictureSize(const unsigned char* buffer, int length, int* width, int* height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    int unitLength = 0;
    int startLength = 0;
    // The unit length includes the start code: a unit of 50 bytes with a 4-byte start code leaves
    // 44 bytes of payload after the two header bytes.
    const unsigned char* sps = FindH265Nalu(buffer, length, &unitLength, &startLength, kH265SpsType);
    if (!sps)
        return -1;
    // Parsed into a local, so that fields read before a failure do not reach the caller.
    H265SpsInfo info{};
    if (!ParseH265Sps(sps + startLength + 2, unitLength - startLength - 2, &info))
        return -1;
    if (width)
        *width = info.width;
    if (height)
        *height = info.height;
    return 0;
}

bool BuildHevcConfigRecord(const XData* payload, XData* out)
{
    if (!payload || !out || !payload->Data() || payload->Size() < kSmallestPayload)
        return false;
    if (out->SetData(nullptr, 23, 1) != 0)
        return false;
    auto* record = reinterpret_cast<unsigned char*>(out->Data());
    record[0] = 1;
    CNaluReader r(reinterpret_cast<const unsigned char*>(payload->Data()), payload->Size());
    // The same 3 bits that ParseH265Sps reads after the first 4: a first byte of 05 gives 2.
    const int maxSubLayersMinus1 = static_cast<int>(r.ReadBits(8) >> 1 & 7);
    if (maxSubLayersMinus1 > 6)
        return false;
    // Taken through the reader, which leaves it at the sub-layer flags for the skip below.
    for (int i = 1; i <= 12; ++i)
        record[i] = static_cast<unsigned char>(r.ReadBits(8));
    record[13] = 0xF0;
    record[14] = 0x00;
    record[15] = 0xFC;
    SkipSubLayerProfiles(r, maxSubLayersMinus1);
    if (r.ReadUE() > 15)
        return false;
    const std::uint32_t chromaFormat = r.ReadUE();
    if (chromaFormat > 3)
        return false;
    // The value fills the low 2 bits under six ones: 4:2:0, value 1, gives FD.
    record[16] = static_cast<unsigned char>(0xFC | chromaFormat);
    if (chromaFormat == 3)
        r.ReadBits(1);
    r.ReadUE();
    r.ReadUE();
    if (r.ReadBits(1))
        for (int i = 0; i < 4; ++i)
            r.ReadUE();
    const std::uint32_t lumaDepth = r.ReadUE();
    const std::uint32_t chromaDepth = r.ReadUE();
    // The record keeps each depth in 3 bits.
    if (r.RanOut() || lumaDepth != chromaDepth || lumaDepth > 7)
        return false;
    // The coded value is the depth minus 8, so 10-bit video has 2 here and gives FA.
    record[17] = static_cast<unsigned char>(0xF8 | lumaDepth);
    record[18] = static_cast<unsigned char>(0xF8 | chromaDepth);
    record[19] = 0;
    record[20] = 0;
    // In this record the low 2 bits of byte 21 are the NAL length size minus one, so 4-byte
    // lengths, and byte 22 is the number of parameter set arrays that follow the head. The arrays
    // are not added here.
    record[21] = 3;
    record[22] = 3;
    return true;
}

}  // namespace FILE_LIB
