#include "dcmJ2kCodec.h"

#include <openjpeg.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "dcmInternal.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcvrobow.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace dcmSDK {

namespace {

struct MemoryStream {
    const uint8_t* data;
    OPJ_SIZE_T size;
    OPJ_SIZE_T offset;
};

OPJ_SIZE_T streamRead(void* buffer, OPJ_SIZE_T bytes, void* user)
{
    MemoryStream* s = static_cast<MemoryStream*>(user);
    if (s->offset >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    OPJ_SIZE_T n = s->size - s->offset < bytes ? s->size - s->offset : bytes;
    memcpy(buffer, s->data + s->offset, n);
    s->offset += n;
    return n;
}

OPJ_OFF_T streamSkip(OPJ_OFF_T bytes, void* user)
{
    MemoryStream* s = static_cast<MemoryStream*>(user);
    if (bytes < 0) {
        OPJ_SIZE_T back = static_cast<OPJ_SIZE_T>(-bytes);
        if (back > s->offset) back = s->offset;
        s->offset -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    OPJ_SIZE_T left = s->size - s->offset;
    OPJ_SIZE_T n = static_cast<OPJ_SIZE_T>(bytes) < left ? static_cast<OPJ_SIZE_T>(bytes) : left;
    s->offset += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL streamSeek(OPJ_OFF_T position, void* user)
{
    MemoryStream* s = static_cast<MemoryStream*>(user);
    if (position < 0 || static_cast<OPJ_SIZE_T>(position) > s->size) return OPJ_FALSE;
    s->offset = static_cast<OPJ_SIZE_T>(position);
    return OPJ_TRUE;
}

void quietHandler(const char*, void*) {}

// The decoder's work grows with the samples a code stream declares, not with
// its bytes: a few bytes can declare a 16384 x 16384 image that takes
// seconds to decode into zeros. Beyond kJ2kFreeSamples in all, the code
// streams must hold at least one byte per kJ2kSamplesPerByte samples (a
// compression of 256:1 for 8-bit samples, 512:1 for 16-bit ones), beyond
// that of real images; only blank ones come near it.
constexpr uint64_t kJ2kFreeSamples = uint64_t(1) << 20;
constexpr uint64_t kJ2kSamplesPerByte = 256;
// Every tile of a code stream takes at least 14 bytes (its SOT and SOD
// markers).
constexpr uint64_t kJ2kMinTileBytes = 14;

bool isJ2k(E_TransferSyntax xfer)
{
    return xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000 ||
           xfer == EXS_JPEG2000MulticomponentLosslessOnly || xfer == EXS_JPEG2000Multicomponent;
}

class J2kParameter : public DcmCodecParameter {
public:
    DcmCodecParameter* clone() const override { return new J2kParameter(); }
    const char* className() const override { return "medlinkJ2kParameter"; }
};

class J2kRepresentation : public DcmRepresentationParameter {
public:
    DcmRepresentationParameter* clone() const override { return new J2kRepresentation(); }
    const char* className() const override { return "medlinkJ2kRepresentation"; }
    OFBool operator==(const DcmRepresentationParameter& other) const override
    {
        return strcmp(other.className(), className()) == 0;
    }
};

// The fragments of each frame: one code stream per frame, found through the
// offset table, one fragment per frame, or the code-stream start markers.
bool splitFrames(DcmPixelSequence* pixSeq, long frames, std::vector<std::vector<uint8_t>>& out)
{
    unsigned long items = pixSeq->card();
    if (items < 2) return false;
    std::vector<std::pair<const uint8_t*, Uint32>> fragments;
    for (unsigned long i = 1; i < items; ++i) {
        DcmPixelItem* item = nullptr;
        if (pixSeq->getItem(item, i).bad() || !item) return false;
        Uint8* bytes = nullptr;
        Uint32 length = item->getLength();
        if (length > 0 && (item->getUint8Array(bytes).bad() || !bytes)) return false;
        fragments.emplace_back(bytes, length);
    }
    out.clear();
    if (frames == 1 || static_cast<long>(fragments.size()) == frames) {
        size_t per = frames == 1 ? fragments.size() : 1;
        for (long f = 0; f < frames; ++f) {
            std::vector<uint8_t> stream;
            for (size_t k = f * per; k < (f + 1) * per; ++k)
                stream.insert(stream.end(), fragments[k].first, fragments[k].first + fragments[k].second);
            out.push_back(std::move(stream));
        }
        return true;
    }
    // Several fragments per frame: a new frame starts at every fragment that
    // opens with the SOC and SIZ markers (or a JP2 signature box).
    for (auto& fragment : fragments) {
        bool start = fragment.second >= 4 &&
                     ((fragment.first[0] == 0xFF && fragment.first[1] == 0x4F && fragment.first[2] == 0xFF &&
                       fragment.first[3] == 0x51) ||
                      (fragment.second >= 12 && memcmp(fragment.first + 4, "jP  ", 4) == 0));
        if (start || out.empty()) out.emplace_back();
        out.back().insert(out.back().end(), fragment.first, fragment.first + fragment.second);
    }
    return static_cast<long>(out.size()) == frames;
}

class J2kDecoder : public DcmCodec {
public:
    OFCondition decode(const DcmRepresentationParameter*, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter*, const DcmStack& objStack,
                       OFBool& removeOldRep) const override
    {
        DcmStack stack(objStack);
        (void)stack.pop();
        DcmObject* top = stack.top();
        if (!pixSeq || !top || (top->ident() != EVR_dataset && top->ident() != EVR_item))
            return EC_InvalidTag;
        DcmItem* dataset = static_cast<DcmItem*>(top);
        Uint16 rows = 0, columns = 0, samples = 1, bits = 0;
        Sint32 frames = 1;
        if (dataset->findAndGetUint16(DCM_Rows, rows).bad() || dataset->findAndGetUint16(DCM_Columns, columns).bad() ||
            dataset->findAndGetUint16(DCM_BitsAllocated, bits).bad())
            return EC_MissingAttribute;
        dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
        if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
        if (rows == 0 || columns == 0 || (bits != 8 && bits != 16) || (samples != 1 && samples != 3) ||
            frames > 32767)
            return EC_IllegalParameter;
        uint64_t frameBytes = uint64_t(rows) * columns * samples * (bits / 8);
        uint64_t total = frameBytes * uint64_t(frames);
        if (total > (1ull << 30)) return EC_IllegalParameter;

        std::vector<std::vector<uint8_t>> streams;
        if (!splitFrames(pixSeq, frames, streams)) return EC_CannotChangeRepresentation;
        uint64_t streamBytes = 0;
        for (const auto& stream : streams) streamBytes += stream.size();
        if (!j2kWorkBounded(uint64_t(rows) * columns * samples * uint64_t(frames), streamBytes))
            return EC_CannotChangeRepresentation;

        Uint8* target = nullptr;
        Uint32 padded = static_cast<Uint32>(total + (total & 1));
        if (bits == 8) {
            if (uncompressedPixelData.createUint8Array(padded, target).bad() || !target) return EC_MemoryExhausted;
        } else {
            Uint16* words = nullptr;
            if (uncompressedPixelData.createUint16Array(padded / 2, words).bad() || !words) return EC_MemoryExhausted;
            target = reinterpret_cast<Uint8*>(words);
        }
        memset(target, 0, padded);
        for (long f = 0; f < frames; ++f) {
            if (!decodeJ2kFrame(streams[f].data(), streams[f].size(), columns, rows, samples, bits,
                                target + frameBytes * f))
                return EC_CannotChangeRepresentation;
        }
        // The decoder undid any colour transform: the pixels are RGB now.
        if (samples == 3) {
            dataset->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
            dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        }
        removeOldRep = OFFalse;
        return EC_Normal;
    }

    OFCondition decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence*, const DcmCodecParameter*, DcmItem*,
                            Uint32, Uint32&, void*, Uint32, OFString&) const override
    {
        return EC_IllegalCall;
    }

    OFCondition encode(const Uint16*, const Uint32, const DcmRepresentationParameter*, DcmPixelSequence*&,
                       const DcmCodecParameter*, DcmStack&, OFBool&) const override
    {
        return EC_IllegalCall;
    }

    OFCondition encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                       const DcmRepresentationParameter*, DcmPixelSequence*&, const DcmCodecParameter*, DcmStack&,
                       OFBool&) const override
    {
        return EC_IllegalCall;
    }

    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override
    {
        DcmXfer target(newRepType);
        return isJ2k(oldRepType) && !target.isEncapsulated();
    }

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                                const DcmCodecParameter*, DcmItem* dataset,
                                                OFString& decompressedColorModel) const override
    {
        if (!dataset) return EC_IllegalParameter;
        Uint16 samples = 1;
        dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
        if (samples == 3) {
            decompressedColorModel = "RGB";
            return EC_Normal;
        }
        return dataset->findAndGetOFString(DCM_PhotometricInterpretation, decompressedColorModel);
    }
};

std::mutex gRegistration;
J2kDecoder* gDecoder = nullptr;
J2kRepresentation* gRepresentation = nullptr;
J2kParameter* gParameter = nullptr;

}  // namespace

namespace {

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The offset of the code stream: 0 for a raw one, the contents of the
// "jp2c" box for a JP2 file; npos when there is none.
size_t codeStreamStart(const uint8_t* data, size_t size, bool jp2)
{
    if (!jp2) return 0;
    for (size_t at = 0; size - at >= 8;) {
        uint64_t length = bigEndian32(data + at);
        size_t header = 8;
        if (length == 1) {
            if (size - at < 16) break;
            length = uint64_t(bigEndian32(data + at + 8)) << 32 | bigEndian32(data + at + 12);
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (memcmp(data + at + 4, "jp2c", 4) == 0) return at + header;
        if (length < header || length > size - at) break;
        at += size_t(length);
    }
    return std::string::npos;
}

}  // namespace

// The image and tile sizes from the code stream's SIZ segment, read before
// OpenJPEG sets up its tiles (which costs time for every tile declared):
// false when the image is not the frame's or the tiles cannot all be in the
// stream.
static bool j2kSizeSound(const uint8_t* data, size_t size, bool jp2, int columns, int rows)
{
    const size_t start = codeStreamStart(data, size, jp2);
    if (start == std::string::npos || size - start < 4 + 2 + 38) return false;
    const uint8_t* p = data + start;
    if (p[0] != 0xFF || p[1] != 0x4F || p[2] != 0xFF || p[3] != 0x51) return false;
    const uint8_t* siz = p + 8;  // after SOC, the SIZ marker, its length and Rsiz
    const uint64_t x = bigEndian32(siz), y = bigEndian32(siz + 4), x0 = bigEndian32(siz + 8),
                   y0 = bigEndian32(siz + 12), tileX = bigEndian32(siz + 16), tileY = bigEndian32(siz + 20),
                   tileX0 = bigEndian32(siz + 24), tileY0 = bigEndian32(siz + 28);
    if (x <= x0 || y <= y0 || x - x0 != uint64_t(columns) || y - y0 != uint64_t(rows)) return false;
    if (tileX == 0 || tileY == 0 || tileX0 > x0 || tileY0 > y0) return false;
    const uint64_t tiles = ((x - tileX0 + tileX - 1) / tileX) * ((y - tileY0 + tileY - 1) / tileY);
    if (tiles > (size - start) / kJ2kMinTileBytes) {
        logLine("dcmReader: JPEG 2000 code stream of %zu bytes declares %llu tiles: not decoded", size - start,
                static_cast<unsigned long long>(tiles));
        return false;
    }
    return true;
}

bool j2kWorkBounded(uint64_t samples, uint64_t streamBytes)
{
    if (samples <= kJ2kFreeSamples || samples / kJ2kSamplesPerByte <= streamBytes) return true;
    logLine("dcmReader: JPEG 2000 pixel data of %llu bytes declares %llu samples: not decoded (at least one byte "
            "per %llu samples needed)",
            static_cast<unsigned long long>(streamBytes), static_cast<unsigned long long>(samples),
            static_cast<unsigned long long>(kJ2kSamplesPerByte));
    return false;
}

bool decodeJ2kFrame(const uint8_t* data, size_t size, int columns, int rows, int samples, int bitsAllocated,
                    uint8_t* out)
{
    if (!data || size < 4) return false;
    bool jp2 = size >= 12 && memcmp(data + 4, "jP  ", 4) == 0;
    if (!j2kSizeSound(data, size, jp2, columns, rows)) return false;
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K),
                                                            opj_destroy_codec);
    if (!codec) return false;
    opj_set_info_handler(codec.get(), quietHandler, nullptr);
    opj_set_warning_handler(codec.get(), quietHandler, nullptr);
    opj_set_error_handler(codec.get(), quietHandler, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return false;

    MemoryStream memory{data, size, 0};
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE),
                                                               opj_stream_destroy);
    if (!stream) return false;
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), streamRead);
    opj_stream_set_skip_function(stream.get(), streamSkip);
    opj_stream_set_seek_function(stream.get(), streamSeek);

    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw) || !raw) return false;
    std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
    // The code stream's own size must be the frame's before anything is
    // decoded: OpenJPEG allocates what the header declares.
    if (raw->x1 <= raw->x0 || raw->y1 <= raw->y0 || raw->x1 - raw->x0 != OPJ_UINT32(columns) ||
        raw->y1 - raw->y0 != OPJ_UINT32(rows) || raw->numcomps < OPJ_UINT32(samples) || raw->numcomps > 4)
        return false;
    if (!j2kWorkBounded(uint64_t(columns) * rows * raw->numcomps, size)) return false;
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return false;
    if (static_cast<int>(image->numcomps) < samples) return false;
    for (int c = 0; c < samples; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || static_cast<int>(comp.w) != columns || static_cast<int>(comp.h) != rows || comp.dx != 1 ||
            comp.dy != 1)
            return false;
    }
    size_t pixels = size_t(columns) * size_t(rows);
    for (int c = 0; c < samples; ++c) {
        const OPJ_INT32* src = image->comps[c].data;
        if (bitsAllocated == 8) {
            for (size_t i = 0; i < pixels; ++i) out[i * samples + c] = static_cast<uint8_t>(src[i]);
        } else {
            uint16_t* words = reinterpret_cast<uint16_t*>(out);
            for (size_t i = 0; i < pixels; ++i) words[i * samples + c] = static_cast<uint16_t>(src[i]);
        }
    }
    return true;
}

void registerJ2kDecoder()
{
    std::lock_guard<std::mutex> lock(gRegistration);
    if (gDecoder) return;
    gDecoder = new J2kDecoder();
    gRepresentation = new J2kRepresentation();
    gParameter = new J2kParameter();
    if (DcmCodecList::registerCodec(gDecoder, gRepresentation, gParameter).bad())
        logLine("dcmReader: JPEG 2000 decoder not registered");
}

void unregisterJ2kDecoder()
{
    std::lock_guard<std::mutex> lock(gRegistration);
    if (!gDecoder) return;
    DcmCodecList::deregisterCodec(gDecoder);
    delete gDecoder;
    delete gRepresentation;
    delete gParameter;
    gDecoder = nullptr;
    gRepresentation = nullptr;
    gParameter = nullptr;
}

}  // namespace dcmSDK
