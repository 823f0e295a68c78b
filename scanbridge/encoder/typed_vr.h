// Typed attribute members: an attribute record with the value rules of one
// value representation (width, padding, trimming, indexed multi-values).
#ifndef SCANBRIDGE_ENCODER_TYPED_VR_H
#define SCANBRIDGE_ENCODER_TYPED_VR_H

#include <cstddef>
#include <cstdint>

#include "vr_kit.h"

namespace sbenc {

class VR_XXTYPED : public VR {
 public:
  VR_XXTYPED() = default;
  // Bytes per value for fixed-width representations, else 0.
  virtual int ElementSize() const { return 0; }
  // Padding before a value is stored and trimming after it is read, over n
  // bytes of buffer. 0 for n == 0.
  virtual int Pad(size_t n, char *buffer) const { return 1; }
  virtual int Unpad(size_t n, char *buffer) const { return 1; }
  virtual uint16_t TypeCode() const = 0;

  // Replaces the whole value with text (its terminator not included).
  int SetText(const char *text);

 protected:
  // Hands a new value buffer (allocated with AllocValue) to the integrity
  // database when bound, else keeps it as the member's own.
  void RecordValue(uint8_t *buffer, uint32_t n);
};

// Text representations: values separated by backslashes.
class VR_XXMULTISTRING : public VR_XXTYPED {
 public:
  // Copies value index (from 0), trimmed and NUL-terminated, into out (of
  // outSize bytes, cut to fit). 0 when there is no such value.
  virtual int GetAt(int index, void *out, size_t outSize);
  // Stores text as value index, adding empty values as needed.
  virtual int SetAt(int index, const void *in);
  virtual int Set(const void *in) { return SetAt(0, in); }
  virtual int Get(void *out, size_t outSize) { return GetAt(0, out, outSize); }
  int Pad(size_t n, char *buffer) const override;     // trailing NULs -> spaces
  int Unpad(size_t n, char *buffer) const override;   // trailing spaces cut
  // Number of values held: 0 without data, else 1 + backslashes.
  int ValueCount() const;

 protected:
  // Stores an already formatted value of n bytes at index.
  int StoreAt(int index, const char *value, size_t n);
};

class VR_XXSTRING : public VR_XXMULTISTRING {};

// Non-text representations: length / ElementSize values back to back.
class VR_XXMULTIBINARY : public VR_XXTYPED {
 public:
  // out must hold ElementSize bytes.
  virtual int GetAt(int index, void *out, size_t outSize);
  // in points to one value of ElementSize bytes.
  virtual int SetAt(int index, const void *in);
  virtual int Set(const void *in) { return SetAt(0, in); }
  virtual int Get(void *out, size_t outSize) { return GetAt(0, out, outSize); }
  int Pad(size_t n, char *buffer) const override { return 1; }
  int Unpad(size_t n, char *buffer) const override { return 1; }
};

class VR_XXBINARY : public VR_XXMULTIBINARY {};

#define SBENC_TEXT_VR(NAME, A, B, WIDTH)                                   \
  class NAME : public VR_XXSTRING {                                        \
   public:                                                                 \
    NAME() { typeCode = VrCode(A, B); }                                    \
    int ElementSize() const override { return WIDTH; }                     \
    uint16_t TypeCode() const override { return VrCode(A, B); }            \
  };

SBENC_TEXT_VR(VR_CS, 'C', 'S', 0)
SBENC_TEXT_VR(VR_DS, 'D', 'S', 0)
SBENC_TEXT_VR(VR_IS, 'I', 'S', 0)
SBENC_TEXT_VR(VR_LO, 'L', 'O', 0)
SBENC_TEXT_VR(VR_SH, 'S', 'H', 0)
SBENC_TEXT_VR(VR_TM, 'T', 'M', 0)
#undef SBENC_TEXT_VR

// Age string, always four characters. An age given as one to three digits
// and a unit (D, W, M, Y) is stored in the standard "nnnU" form ("45Y" ->
// "045Y"); anything else is stored space-padded to four characters.
class VR_AS : public VR_XXSTRING {
 public:
  VR_AS() { typeCode = VrCode('A', 'S'); }
  int ElementSize() const override { return 4; }
  uint16_t TypeCode() const override { return VrCode('A', 'S'); }
  int SetAt(int index, const void *in) override;
};

// Date: full stops are dropped when storing (old "yyyy.mm.dd" form), and
// when reading any value that is not eight characters long.
class VR_DA : public VR_XXSTRING {
 public:
  VR_DA() { typeCode = VrCode('D', 'A'); }
  int ElementSize() const override { return 8; }
  uint16_t TypeCode() const override { return VrCode('D', 'A'); }
  int SetAt(int index, const void *in) override;
  int GetAt(int index, void *out, size_t outSize) override;
};

// UID: trailing spaces become NULs when stored.
class VR_UI : public VR_XXSTRING {
 public:
  VR_UI() { typeCode = VrCode('U', 'I'); }
  uint16_t TypeCode() const override { return VrCode('U', 'I'); }
  int Pad(size_t n, char *buffer) const override;
};

// Person name: free text is converted to family^given^middle^prefix^suffix
// when stored, and a stored name is shown as free text when read.
class VR_PN : public VR_XXSTRING {
 public:
  VR_PN() { typeCode = VrCode('P', 'N'); }
  uint16_t TypeCode() const override { return VrCode('P', 'N'); }
  int SetAt(int index, const void *in) override;
  int GetAt(int index, void *out, size_t outSize) override;
  // Free text to person name into out (of outSize bytes, 80 is enough for
  // any result). 0 when the name or given part is empty.
  static int TextToPN(const char *text, char *out, size_t outSize);
  // Person name to display text ("Dr. John A. Smith, Jr.").
  static int PNToText(const char *pn, char *out, size_t outSize);
};

#define SBENC_BINARY_VR(NAME, A, B, WIDTH)                                 \
  class NAME : public VR_XXBINARY {                                        \
   public:                                                                 \
    NAME() { typeCode = VrCode(A, B); }                                    \
    int ElementSize() const override { return WIDTH; }                     \
    uint16_t TypeCode() const override { return VrCode(A, B); }            \
  };

SBENC_BINARY_VR(VR_OW, 'O', 'W', 2)
SBENC_BINARY_VR(VR_SS, 'S', 'S', 2)
SBENC_BINARY_VR(VR_UL, 'U', 'L', 4)
SBENC_BINARY_VR(VR_US, 'U', 'S', 2)
#undef SBENC_BINARY_VR

// US or SS, whichever the attribute really has.
class VR_XS : public VR_XXBINARY {
 public:
  uint16_t actualType = VrCode('U', 'S');
  VR_XS() { typeCode = actualType; }
  int ElementSize() const override { return 2; }
  uint16_t TypeCode() const override { return actualType; }
};

// OW or OB, whichever the attribute really has.
class VR_OX : public VR_XXBINARY {
 public:
  uint16_t actualType = VrCode('O', 'W');
  VR_OX() { typeCode = actualType; }
  int ElementSize() const override { return actualType == VrCode('O', 'B') ? 1 : 2; }
  uint16_t TypeCode() const override { return actualType; }
};

// Whole-text representations (SetText only) and sequences.
class VR_LT : public VR_XXTYPED {
 public:
  VR_LT() { typeCode = VrCode('L', 'T'); }
  uint16_t TypeCode() const override { return VrCode('L', 'T'); }
  int Pad(size_t n, char *buffer) const override { return 1; }
  int Unpad(size_t n, char *buffer) const override { return 1; }
};
class VR_ST : public VR_XXTYPED {
 public:
  VR_ST() { typeCode = VrCode('S', 'T'); }
  uint16_t TypeCode() const override { return VrCode('S', 'T'); }
  int Pad(size_t n, char *buffer) const override { return 1; }
  int Unpad(size_t n, char *buffer) const override { return 1; }
};
class VR_SQ : public VR_XXTYPED {
 public:
  VR_SQ() { typeCode = VrCode('S', 'Q'); }
  uint16_t TypeCode() const override { return VrCode('S', 'Q'); }
  int Pad(size_t n, char *buffer) const override { return 1; }
  int Unpad(size_t n, char *buffer) const override { return 1; }
};

}  // namespace sbenc

#endif
