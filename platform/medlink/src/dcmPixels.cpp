// Pixel header and pixel decoding of an opened file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "dcmFile.h"
#include "dcmInternal.h"
#include "dcmJ2kCodec.h"
#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace dcmSDK {

namespace {

inline uint8_t clampByte(double v)
{
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(std::lround(v));
}

inline void ybrToRgb(int y, int cb, int cr, uint8_t* rgb)
{
    rgb[0] = clampByte(y + 1.402 * (cr - 128));
    rgb[1] = clampByte(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128));
    rgb[2] = clampByte(y + 1.772 * (cb - 128));
}

}  // namespace

bool dcmFile::readPixelHeader(PixelHeader& h)
{
    DcmDataset* data = dataset();
    if (!data || !data->tagExists(DCM_PixelData)) return false;
    return describePixels(h, nullptr);
}

bool dcmFile::describePixels(PixelHeader& h, bool* tooLarge)
{
    if (tooLarge) *tooLarge = false;
    DcmDataset* data = dataset();
    if (!data) return false;
    if (data->findAndGetUint16(DCM_Rows, h.rows).bad() || data->findAndGetUint16(DCM_Columns, h.columns).bad())
        return false;
    if (h.rows == 0 || h.columns == 0) return false;
    Sint32 frames = 1;
    if (data->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
    h.frames = frames;
    h.samples = 1;
    data->findAndGetUint16(DCM_SamplesPerPixel, h.samples);
    if (data->findAndGetUint16(DCM_BitsAllocated, h.bitsAllocated).bad()) return false;
    // The size the header describes, whatever its kind (in floating point:
    // the product of the header's values can pass 64 bits). More than a
    // pixel element can hold cannot be checked against it; less, but more
    // than this reader decodes, is a file it only stores.
    const double described = double(h.rows) * h.columns * double(h.frames) * std::max<uint16_t>(h.samples, 1) *
                             std::max(1.0, std::ceil(h.bitsAllocated / 8.0));
    if (described > double(kMaxElementBytes)) {
        if (tooLarge) *tooLarge = true;
        return false;
    }
    if (frames > kMaxFrames || described > double(kMaxPixelBytes)) return false;
    h.bitsStored = h.bitsAllocated;
    data->findAndGetUint16(DCM_BitsStored, h.bitsStored);
    if (h.bitsStored == 0 || h.bitsStored > h.bitsAllocated) h.bitsStored = h.bitsAllocated;
    h.highBit = static_cast<uint16_t>(h.bitsStored - 1);
    data->findAndGetUint16(DCM_HighBit, h.highBit);
    if (h.highBit >= h.bitsAllocated || h.highBit + 1 < h.bitsStored) h.highBit = static_cast<uint16_t>(h.bitsStored - 1);
    h.representation = 0;
    data->findAndGetUint16(DCM_PixelRepresentation, h.representation);
    h.planar = 0;
    data->findAndGetUint16(DCM_PlanarConfiguration, h.planar);
    OFString photometric;
    data->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    h.photometric = photometric.c_str();

    if (h.samples == 3 && h.bitsAllocated == 8)
        h.type = 2;
    else if (h.samples == 1 && h.bitsAllocated == 8)
        h.type = 0;
    else if (h.samples == 1 && h.bitsAllocated == 16)
        h.type = 1;
    else
        return false;

    uint64_t bytes = uint64_t(h.rows) * h.columns * uint64_t(h.frames) * h.samples * (h.bitsAllocated / 8);
    if (bytes > kMaxPixelBytes) return false;
    // Palette colour: the indices become RGB through the image's three
    // tables. Without usable tables the indices are shown as grey.
    h.palette = false;
    if (h.photometric == "PALETTE COLOR" && h.samples == 1 &&
        uint64_t(h.rows) * h.columns * uint64_t(h.frames) * 3 <= kMaxPixelBytes && readPalette(nullptr)) {
        h.palette = true;
        h.type = 2;
    }

    DcmXfer xfer(data->getOriginalXfer());
    if (xfer.getXfer() == EXS_Unknown) return false;
    if (xfer.isEncapsulated() && !DcmCodecList::canChangeCoding(xfer.getXfer(), EXS_LittleEndianExplicit))
        return false;
    return true;
}

bool dcmFile::allocatePixels(uint64_t bytes)
{
    if (pixels && pixelCapacity >= bytes) return true;
    pixels.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
    pixelCapacity = pixels ? bytes : 0;
    return pixels != nullptr;
}

// The buffer is kept for the next decode; only its contents are dropped.
void dcmFile::releasePixels() {}

void dcmFile::adoptBuffer(std::unique_ptr<uint8_t[]> buffer, uint64_t capacity)
{
    pixels = std::move(buffer);
    pixelCapacity = pixels ? capacity : 0;
}

std::unique_ptr<uint8_t[]> dcmFile::takeBuffer(uint64_t& capacity)
{
    capacity = pixelCapacity;
    pixelCapacity = 0;
    return std::move(pixels);
}

bool dcmFile::decodeGreyFrames(const PixelHeader& h, uint64_t frameBytes)
{
    DcmElement* element = nullptr;
    if (dataset()->findAndGetElement(DCM_PixelData, element).bad() || !element) return false;
    auto* pixelData = dynamic_cast<DcmPixelData*>(element);
    // Frames are laid out back to back; the library wants even sizes.
    if (!pixelData || frameBytes == 0 || (frameBytes & 1) != 0 || frameBytes > 0xFFFFFFFEu) return false;
    if (!allocatePixels(frameBytes * uint64_t(h.frames))) return false;
    Uint32 fragment = 0;
    for (long f = 0; f < h.frames; ++f) {
        OFString colorModel;
        const OFCondition status = pixelData->getUncompressedFrame(dataset(), Uint32(f), fragment,
                                                                   pixels.get() + uint64_t(f) * frameBytes,
                                                                   Uint32(frameBytes), colorModel);
        if (status.bad()) return false;
    }
    return true;
}

void maskWords(const uint16_t* in, uint16_t* out, uint64_t n, const PixelHeader& h)
{
    const unsigned shift = h.highBit + 1u - h.bitsStored;
    const uint32_t mask = h.bitsStored >= 16 ? 0xFFFFu : ((1u << h.bitsStored) - 1u);
    const uint32_t sign = 1u << (h.bitsStored - 1);
    const bool extend = h.representation != 0 && h.bitsStored < 16;
    if (shift == 0 && mask == 0xFFFFu) {
        if (in != out) memcpy(out, in, n * 2);
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t v = (uint32_t(in[i]) >> shift) & mask;
        if (extend && (v & sign)) v |= ~mask;
        out[i] = static_cast<uint16_t>(v);
    }
}

void maskBytes(uint8_t* values, uint64_t n, const PixelHeader& h)
{
    if (h.bitsStored >= 8) return;
    const unsigned shift = h.highBit + 1u - h.bitsStored;
    const uint8_t mask = static_cast<uint8_t>((1u << h.bitsStored) - 1u);
    for (uint64_t i = 0; i < n; ++i) values[i] = static_cast<uint8_t>((values[i] >> shift) & mask);
}

void maskGrey(uint8_t* values, uint64_t n, const PixelHeader& h)
{
    if (h.type == 1) {
        auto* words = reinterpret_cast<uint16_t*>(values);
        maskWords(words, words, n, h);
    } else if (h.type == 0) {
        maskBytes(values, n, h);
    }
}

namespace {

void ybrFullToRgb(uint8_t* values, uint64_t n)
{
    for (uint64_t p = 0; p < n; ++p) {
        uint8_t* q = values + p * 3;
        ybrToRgb(q[0], q[1], q[2], q);
    }
}

}  // namespace

namespace {

bool isSubsampled422(const PixelHeader& h)
{
    return h.type == 2 && (h.photometric == "YBR_FULL_422" || h.photometric == "YBR_PARTIAL_422");
}

uint32_t littleEndian32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// One RLE frame's 64-byte header: the segment count, then fifteen offsets
// from the frame's start. The codec trusts them, so each must lie inside the
// frame's bytes: the first at 64, the others ascending.
bool rleHeaderSound(const uint8_t* frame, uint64_t length, uint32_t segmentsNeeded, long index, std::string& reason)
{
    const std::string which = "RLE frame " + std::to_string(index + 1);
    if (length < 64) {
        reason = which + " is shorter than its 64-byte header";
        return false;
    }
    const uint32_t count = littleEndian32(frame);
    if (count < 1 || count > 15 || count != segmentsNeeded) {
        reason = which + " declares " + std::to_string(count) + " segments, the image needs " +
                 std::to_string(segmentsNeeded);
        return false;
    }
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = littleEndian32(frame + 4 + 4 * i);
        const bool ok = i == 0 ? offset == 64 : offset > previous;
        if (!ok || offset >= length) {
            reason = which + " places segment " + std::to_string(i + 1) + " at offset " + std::to_string(offset) +
                     " in " + std::to_string(length) + " bytes";
            return false;
        }
        previous = offset;
    }
    return true;
}

// Every frame of RLE Lossless pixel data checked before the codec reads it.
// A frame is one fragment; a single frame spread over several fragments is
// judged against their joined length.
bool rleFramesSound(DcmDataset* data, const PixelHeader& h, std::string& reason)
{
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element).bad() || !element) return true;
    auto* pixelData = dynamic_cast<DcmPixelData*>(element);
    DcmPixelSequence* sequence = nullptr;
    if (!pixelData || pixelData->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence).bad() ||
        !sequence)
        return true;  // not read that far: nothing to judge yet
    const uint32_t segmentsNeeded = uint32_t(h.samples) * ((uint32_t(h.bitsAllocated) + 7) / 8);
    const unsigned long fragments = sequence->card() > 0 ? sequence->card() - 1 : 0;
    // Only the headers are read (a value not loaded yet stays on disk).
    auto header = [&](unsigned long k, uint8_t (&bytes)[64], uint64_t& length) {
        DcmPixelItem* item = nullptr;
        length = 0;
        if (sequence->getItem(item, k + 1).bad() || !item) return false;
        length = item->getLength();
        memset(bytes, 0, sizeof bytes);
        const Uint32 take = Uint32(std::min<uint64_t>(length, sizeof bytes));
        return take == 0 || item->getPartialValue(bytes, 0, take).good();
    };
    uint8_t bytes[64];
    uint64_t length = 0;
    if (h.frames == 1 && fragments > 1) {
        uint64_t total = 0;
        for (unsigned long k = 0; k < fragments; ++k) {
            uint8_t ignored[64];
            uint64_t part = 0;
            if (!header(k, k == 0 ? bytes : ignored, part)) {
                reason = "RLE fragment " + std::to_string(k + 1) + " cannot be read";
                return false;
            }
            if (k == 0) length = part;
            total += part;
        }
        // The header must sit whole in the first fragment.
        return rleHeaderSound(bytes, length < 64 ? length : total, segmentsNeeded, 0, reason);
    }
    if (fragments != static_cast<unsigned long>(h.frames)) {
        reason = "RLE pixel data holds " + std::to_string(fragments) + " fragments for " + std::to_string(h.frames) +
                 " frames";
        return false;
    }
    for (unsigned long k = 0; k < fragments; ++k) {
        if (!header(k, bytes, length)) {
            reason = "RLE fragment " + std::to_string(k + 1) + " cannot be read";
            return false;
        }
        if (!rleHeaderSound(bytes, length, segmentsNeeded, long(k), reason)) return false;
    }
    return true;
}

bool isRle(const DcmXfer& xfer) { return xfer.getXfer() == EXS_RLELossless; }

bool isJ2k(const DcmXfer& xfer)
{
    const E_TransferSyntax x = xfer.getXfer();
    return x == EXS_JPEG2000LosslessOnly || x == EXS_JPEG2000 || x == EXS_JPEG2000MulticomponentLosslessOnly ||
           x == EXS_JPEG2000Multicomponent;
}

// The bytes of the fragments of encapsulated pixel data (from the item
// headers; nothing is loaded), the offset table left out.
uint64_t fragmentBytes(DcmDataset* data)
{
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element).bad() || !element) return 0;
    auto* pixelData = dynamic_cast<DcmPixelData*>(element);
    DcmPixelSequence* sequence = nullptr;
    if (!pixelData || pixelData->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence).bad() ||
        !sequence)
        return 0;
    uint64_t total = 0;
    for (unsigned long k = 1; k < sequence->card(); ++k) {
        DcmPixelItem* item = nullptr;
        if (sequence->getItem(item, k).good() && item) total += item->getLength();
    }
    return total;
}

}  // namespace

bool dcmFile::pixelsConsistent(std::string& reason)
{
    DcmDataset* data = dataset();
    if (!data) return true;
    // Pairs of pixels share their chroma within a row. Checked from the
    // attributes alone, so that a data set read up to its pixel data is
    // refused as well. Compressed pixel data (colour JPEG is stored so at any
    // width) is the codec's to upsample.
    OFString photometric;
    Uint16 columns = 0;
    data->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    data->findAndGetUint16(DCM_Columns, columns);
    if ((photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422") && (columns & 1) &&
        !DcmXfer(data->getOriginalXfer()).isEncapsulated()) {
        reason = "4:2:2 pixel data with an odd number of columns (" + std::to_string(columns) + ")";
        return false;
    }
    // The pixel element is in the data set, or (read up to the pixel data)
    // known from its header only.
    if (!data->tagExists(DCM_PixelData) && headPixelLength < 0) return true;
    PixelHeader h;
    bool usable = false, tooLarge = false;
    if (!guardParse(reason, [&] { usable = describePixels(h, &tooLarge); })) return false;
    if (tooLarge) {
        Sint32 frames = 1;
        if (data->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
        reason = "the image header (" + std::to_string(h.rows) + " x " + std::to_string(h.columns) + ", " +
                 std::to_string(frames) + " frames) is too large to check";
        return false;
    }
    if (!usable) return true;
    DcmXfer xfer(dataset()->getOriginalXfer());
    if (isRle(xfer)) return rleFramesSound(dataset(), h, reason);
    if (xfer.isEncapsulated()) return true;
    DcmElement* element = nullptr;
    uint64_t length = 0;
    if (dataset()->findAndGetElement(DCM_PixelData, element).good() && element)
        length = element->getLength();
    else if (headPixelLength >= 0)
        length = uint64_t(headPixelLength);
    else
        return true;
    const uint64_t n = uint64_t(h.frames) * h.rows * h.columns;
    const uint64_t stored = h.palette ? h.bitsAllocated / 8 : (h.type == 0 ? 1 : (h.type == 1 ? 2 : 3));
    const uint64_t need = isSubsampled422(h) ? n * 2 : n * stored;
    if (length < need) {
        reason = "pixel data holds " + std::to_string(length) + " bytes, the image needs " + std::to_string(need);
        return false;
    }
    return true;
}

void* dcmFile::decodePixels(int& type, int& count)
{
    type = -1;
    count = 0;
    void* result = nullptr;
    std::string reason;
    if (!guardParse(reason, [&] { result = decodePixelsUnguarded(type, count); })) {
        logLine("dcmReader: cannot decode pixels of %s: %s", path.c_str(), reason.c_str());
        releasePixels();
        type = -1;
        count = 0;
        return nullptr;
    }
    return result;
}

bool dcmFile::readPalette(PaletteTables* out)
{
    DcmDataset* data = dataset();
    if (!data) return false;
    const DcmTagKey descriptors[3] = {DCM_RedPaletteColorLookupTableDescriptor,
                                      DCM_GreenPaletteColorLookupTableDescriptor,
                                      DCM_BluePaletteColorLookupTableDescriptor};
    const DcmTagKey tables[3] = {DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData,
                                 DCM_BluePaletteColorLookupTableData};
    PaletteTables palette;
    std::vector<uint8_t>* channels[3] = {&palette.red, &palette.green, &palette.blue};
    for (int c = 0; c < 3; ++c) {
        // Entries (0 for 65536), first index mapped (US or SS), bits per
        // entry; the same for the three tables.
        DcmElement* descriptor = nullptr;
        if (data->findAndGetElement(descriptors[c], descriptor).bad() || !descriptor ||
            descriptor->getVM() != 3)
            return false;
        Uint16 words[3] = {0, 0, 0};
        for (unsigned long k = 0; k < 3; ++k)
            if (descriptor->getUint16(words[k], k).bad()) {
                Sint16 value = 0;
                if (descriptor->getSint16(value, k).bad()) return false;
                words[k] = Uint16(value);
            }
        const uint32_t entries = words[0] == 0 ? 65536u : words[0];
        const int32_t first = descriptor->ident() == EVR_SS ? int32_t(Sint16(words[1])) : int32_t(words[1]);
        const unsigned bits = words[2];
        if (bits != 8 && bits != 16) return false;
        if (c == 0) {
            palette.entries = entries;
            palette.firstMapped = first;
        } else if (entries != palette.entries || first != palette.firstMapped) {
            return false;
        }
        const Uint16* values = nullptr;
        unsigned long count = 0;
        if (data->findAndGetUint16Array(tables[c], values, &count).bad() || !values) return false;
        // Eight-bit entries are packed two to a word, the first in the low
        // byte (the bytes in file order).
        if ((bits == 16 && count < entries) || (bits == 8 && count * 2 < entries)) return false;
        if (!out) continue;
        std::vector<uint8_t>& channel = *channels[c];
        channel.resize(entries);
        for (uint32_t i = 0; i < entries; ++i)
            channel[i] = bits == 16 ? uint8_t(values[i] >> 8)
                                    : uint8_t((i & 1) ? values[i / 2] >> 8 : values[i / 2] & 0xFF);
    }
    if (out) *out = std::move(palette);
    return true;
}

void* dcmFile::decodePixelsUnguarded(int& type, int& count)
{
    releasePixels();
    PixelHeader h;
    if (!readPixelHeader(h)) return nullptr;
    if (!h.palette) return decodeFrames(h, type, count);
    PaletteTables palette;
    if (!readPalette(&palette)) return nullptr;
    PixelHeader indexHeader = h;
    indexHeader.palette = false;
    indexHeader.type = h.bitsAllocated == 8 ? 0 : 1;
    int indexType = -1;
    const void* indices = decodeFrames(indexHeader, indexType, count);
    if (!indices || (indexType != 0 && indexType != 1)) return nullptr;
    const uint64_t n = uint64_t(count);
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(n * 3)]);
    if (!rgb) return nullptr;
    const int64_t last = int64_t(palette.entries) - 1;
    for (uint64_t i = 0; i < n; ++i) {
        int64_t value;
        if (indexType == 0)
            value = static_cast<const uint8_t*>(indices)[i];
        else if (h.representation != 0)
            value = static_cast<const int16_t*>(indices)[i];
        else
            value = static_cast<const uint16_t*>(indices)[i];
        // Indices below the first mapped take the first entry, those past
        // the tables the last.
        const int64_t k = std::min(std::max<int64_t>(value - palette.firstMapped, 0), last);
        rgb[i * 3] = palette.red[size_t(k)];
        rgb[i * 3 + 1] = palette.green[size_t(k)];
        rgb[i * 3 + 2] = palette.blue[size_t(k)];
    }
    adoptBuffer(std::move(rgb), n * 3);
    type = 2;
    return pixels.get();
}

void* dcmFile::decodeFrames(PixelHeader h, int& type, int& count)
{
    DcmDataset* data = dataset();
    DcmXfer xfer(data->getOriginalXfer());
    const uint64_t frameBytes = uint64_t(h.rows) * h.columns * (h.type == 0 ? 1 : 2);
    if (isRle(xfer)) {
        std::string reason;
        if (!rleFramesSound(data, h, reason)) {
            logLine("dcmReader: cannot decode pixels of %s: %s", path.c_str(), reason.c_str());
            return nullptr;
        }
    }
    // The decoder's work bound before any buffer is made for the pixels.
    if (isJ2k(xfer) && !j2kWorkBounded(uint64_t(h.frames) * h.rows * h.columns * h.samples, fragmentBytes(data))) {
        logLine("dcmReader: cannot decode pixels of %s: JPEG 2000 data too small for its image", path.c_str());
        return nullptr;
    }
    if (xfer.isEncapsulated() && (h.type == 0 || h.type == 1) && decodeGreyFrames(h, frameBytes)) {
        // Grey frames went straight into the buffer: masked in place.
        const uint64_t n = uint64_t(h.frames) * h.rows * h.columns;
        maskGrey(pixels.get(), n, h);
        type = h.type;
        count = static_cast<int>(n);
        return pixels.get();
    }
    if (xfer.isEncapsulated()) {
        OFCondition status = data->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (status.bad() || !data->canWriteXfer(EXS_LittleEndianExplicit)) {
            logLine("dcmReader: cannot decode pixels of %s: %s", path.c_str(), status.text());
            return nullptr;
        }
        // Decoders may turn YBR into RGB and change the planar configuration.
        OFString photometric;
        data->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        h.photometric = photometric.c_str();
        h.planar = 0;
        data->findAndGetUint16(DCM_PlanarConfiguration, h.planar);
    }
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element).bad() || !element) return nullptr;

    const uint64_t n = uint64_t(h.frames) * h.rows * h.columns;
    const uint64_t frameSize = uint64_t(h.rows) * h.columns;
    const uint32_t available = element->getLength();
    const bool sub422 = isSubsampled422(h);
    // The pair loop below needs whole pairs in every row.
    if (sub422 && (h.columns & 1)) {
        logLine("dcmReader: 4:2:2 pixels of %s have an odd number of columns", path.c_str());
        return nullptr;
    }
    const uint64_t bytesPerPixel = h.type == 0 ? 1 : (h.type == 1 ? 2 : 3);
    const uint64_t need = sub422 ? n * 2 : n * bytesPerPixel;
    if (uint64_t(available) < need) {
        logLine("dcmReader: pixel data of %s is short", path.c_str());
        return nullptr;
    }

    // Uncompressed little-endian values already have the layout the caller
    // gets (interleaved samples for colour): they are read from the file
    // straight into the buffer, without the library loading the element, and
    // masked or converted in place.
    const bool direct = !xfer.isEncapsulated() && xfer.isLittleEndian() && !sub422 && !(h.type == 2 && h.planar == 1);
    if (direct) {
        if (!allocatePixels(need)) return nullptr;
        OFCondition status = element->getPartialValue(pixels.get(), 0, Uint32(need));
        if (status.bad()) {
            logLine("dcmReader: cannot read pixels of %s: %s", path.c_str(), status.text());
            releasePixels();
            return nullptr;
        }
        if (h.type == 1) {
            auto* words = reinterpret_cast<uint16_t*>(pixels.get());
            maskWords(words, words, n, h);
        } else if (h.type == 0) {
            maskBytes(pixels.get(), n, h);
        } else if (h.photometric == "YBR_FULL") {
            ybrFullToRgb(pixels.get(), n);
        }
        type = h.type;
        count = static_cast<int>(n);
        return pixels.get();
    }

    if (h.type == 1) {
        Uint16* words = nullptr;
        if (element->getUint16Array(words).bad() || !words || uint64_t(element->getLength()) < n * 2) return nullptr;
        if (!allocatePixels(n * 2)) return nullptr;
        maskWords(words, reinterpret_cast<uint16_t*>(pixels.get()), n, h);
    } else {
        Uint8* bytes = nullptr;
        if (element->getUint8Array(bytes).bad() || !bytes || uint64_t(element->getLength()) < need) return nullptr;
        if (h.type == 0) {
            if (!allocatePixels(n)) return nullptr;
            memcpy(pixels.get(), bytes, n);
            maskBytes(pixels.get(), n, h);
        } else {
            if (!allocatePixels(n * 3)) return nullptr;
            uint8_t* out = pixels.get();
            if (sub422) {
                // Y1 Y2 Cb Cr for each pair of pixels of a row; the columns
                // are even (checked above), so every pair lies inside its
                // frame's 2 x rows x columns bytes.
                for (uint64_t f = 0; f < uint64_t(h.frames); ++f) {
                    const uint8_t* src = bytes + f * frameSize * 2;
                    uint8_t* dst = out + f * frameSize * 3;
                    for (uint64_t p = 0; p + 1 < frameSize; p += 2) {
                        const uint8_t* q = src + p * 2;
                        ybrToRgb(q[0], q[2], q[3], dst + p * 3);
                        ybrToRgb(q[1], q[2], q[3], dst + (p + 1) * 3);
                    }
                }
            } else {
                if (h.planar == 1) {
                    for (uint64_t f = 0; f < uint64_t(h.frames); ++f) {
                        const uint8_t* src = bytes + f * frameSize * 3;
                        uint8_t* dst = out + f * frameSize * 3;
                        for (uint64_t p = 0; p < frameSize; ++p) {
                            dst[p * 3] = src[p];
                            dst[p * 3 + 1] = src[frameSize + p];
                            dst[p * 3 + 2] = src[frameSize * 2 + p];
                        }
                    }
                } else {
                    memcpy(out, bytes, n * 3);
                }
                if (h.photometric == "YBR_FULL") ybrFullToRgb(out, n);
            }
        }
    }
    type = h.type;
    count = static_cast<int>(n);
    return pixels.get();
}

}  // namespace dcmSDK
