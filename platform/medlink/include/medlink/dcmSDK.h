// medlink: the program's DICOM layer (namespace dcmSDK).
//
// Process-wide callbacks, set once at start-up with handlers that stay valid
// for the whole run, and the final clean-up. The reading classes are in
// dcmReader.h and dcmReadTag.h.
#pragma once

namespace dcmSDK {

// Library messages (types 0-10) with a zero-terminated text.
typedef void (*dcmMsgCallback)(unsigned int type, const char* text);
// Diagnostic lines.
typedef void (*dcmLogCallback)(const char* text);
// Text from the local code page to UTF-8: source, target buffer, its length.
typedef void (*dcmTextConvertCallback)(const char* source, char* target, int length);
// Reads a whole file: path, size out, text mode; a new buffer (free()) or null.
typedef unsigned char* (*dcmReadFileCallback)(const char* path, int& size, bool textMode);
// Writes width x height 8-bit RGB pixels, rows top down, as a PNG file.
typedef bool (*dcmSavePngCallback)(int width, int height, unsigned char* rgb, const char* path);

void setMsgCallback(dcmMsgCallback callback);
void setLogCallback(dcmLogCallback callback);
// Kept for callers; DICOM texts are converted inside the layer from their
// Specific Character Set.
void setgb2utf8Callback(dcmTextConvertCallback callback);
void setReadFileCallback(dcmReadFileCallback callback);
void setSavePngCallback(dcmSavePngCallback callback);

// Registers the pixel decoders (JPEG, JPEG-LS, RLE, JPEG 2000). Every reader
// does it on first use; calling it early keeps the registration off the
// worker threads. Idempotent and thread-safe.
void registerCodecs();

// Starts loading DCMTK's data dictionary (some 6000 entries parsed from
// text) on a thread of its own, so that the first query, retrieve, send or
// file read does not wait for it. Idempotent; dcmsdk_destroy (or the end of
// the process) waits for the thread.
void loadDictionaryInBackground();
// True once the thread of loadDictionaryInBackground has loaded it.
bool dictionaryPreloaded();

// Frees everything the library still holds (tag-list records, decoders).
// Called once at exit; nothing of the library is used afterwards.
void dcmsdk_destroy();

}  // namespace dcmSDK

#include "medlink/dcmReadTag.h"
#include "medlink/dcmReader.h"
