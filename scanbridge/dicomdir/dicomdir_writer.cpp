#include "dicomdir/dicomdir_writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrulup.h>

#include "part10_writer.h"
#include "safe_read.h"
#include "sb_common.h"
#include "text_uid.h"

namespace {

const char *const kWriterAe = "QRVLINK_V0100";
const char *const kFileSetId = "QRVLINK_V0100";
const char *const kLevelTypes[4] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
const int kMaxDepth = 64;

std::string trimmed(const char *value, size_t length) {
  size_t begin = 0;
  while (begin < length && (value[begin] == ' ' || value[begin] == '\0')) ++begin;
  while (length > begin && (value[length - 1] == ' ' || value[length - 1] == '\0')) --length;
  return std::string(value + begin, length - begin);
}

// The element's whole value text (all values), or false when it is absent
// or holds no text.
bool rawValue(DcmItem *item, const DcmTagKey &tag, std::string *out) {
  const char *value = nullptr;
  Uint32 length = 0;
  if (item->findAndGetString(tag, value, length).bad()) return false;
  out->assign(value ? value : "", value ? length : 0);
  return true;
}

bool trimmedValue(DcmItem *item, const DcmTagKey &tag, std::string *out) {
  std::string raw;
  if (!rawValue(item, tag, &raw)) return false;
  *out = trimmed(raw.data(), raw.size());
  return true;
}

// How the bytes of a record's texts form characters, from the first value of
// its Specific Character Set.
enum class Coding {
  SingleByte,  // the default repertoire or a set of one byte per character
  Utf8,        // ISO_IR 192
  Gb,          // GB18030, GBK: characters of one, two or four bytes
  Unknown,     // a set not known here
};

struct CharacterSet {
  Coding coding = Coding::SingleByte;
  bool extensions = false;  // ISO 2022 code extensions: escapes switch sets
};

CharacterSet characterSetOf(const std::string &value) {
  static const char *const singleByte[] = {"6",   "13",  "100", "101", "109", "110", "126",
                                           "127", "138", "144", "148", "166", "203"};
  CharacterSet set;
  size_t start = 0;
  for (int index = 0;; ++index) {
    const size_t sep = value.find('\\', start);
    const size_t end = sep == std::string::npos ? value.size() : sep;
    const std::string term = trimmed(value.data() + start, end - start);
    if (term.compare(0, 8, "ISO 2022") == 0) set.extensions = true;
    if (index == 0 && !term.empty()) {
      set.coding = Coding::Unknown;
      if (term == "ISO_IR 192") set.coding = Coding::Utf8;
      if (term == "GB18030" || term == "GBK") set.coding = Coding::Gb;
      for (const char *number : singleByte)
        if (term == std::string("ISO_IR ") + number || term == std::string("ISO 2022 IR ") + number)
          set.coding = Coding::SingleByte;
    }
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return set;
}

// The length in bytes of the character that starts at value[at].
size_t characterLength(const std::string &value, size_t at, Coding coding) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(value[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 1;
  if (coding == Coding::Utf8) {
    const size_t expected = lead >= 0xF0 && lead <= 0xF7   ? 4
                            : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xC0 && lead <= 0xDF ? 2
                                                           : 1;
    while (length < expected && at + length < value.size() && (byte(at + length) & 0xC0) == 0x80)
      ++length;
  } else if (coding == Coding::Gb && lead >= 0x81 && lead <= 0xFE && at + 1 < value.size()) {
    const unsigned char second = byte(at + 1);
    length = second >= 0x30 && second <= 0x39 && at + 3 < value.size() ? 4 : 2;
  }
  return length;
}

// Cuts each value to the longest its value representation allows. Where
// that maximum counts characters (PN, LO, SH, LT, ST), they are counted in
// the record's character set and a value is never cut inside one; a Person
// Name's maximum holds for each of its component groups. A value whose
// characters cannot be told apart here (escapes of ISO 2022 code
// extensions, an unknown set) is kept whole.
std::string cutToVr(const DcmTagKey &tag, const std::string &value, const std::string &charset) {
  const DcmVR vr = DcmTag(tag).getVR();
  const size_t max = vr.getMaxValueLength();
  const DcmEVR evr = vr.getEVR();
  const bool multiValued = !(evr == EVR_LT || evr == EVR_ST || evr == EVR_UT);
  const bool personName = evr == EVR_PN;
  Coding coding = Coding::SingleByte;
  if (vr.isLengthInChar()) {
    const CharacterSet set = characterSetOf(charset);
    if (set.extensions && value.find('\x1B') != std::string::npos) return value;
    const bool ascii = std::none_of(value.begin(), value.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!ascii) coding = set.coding;
    if (coding == Coding::Unknown) return value;
  }
  std::string result;
  size_t count = 0;  // characters of the current value or component group
  for (size_t at = 0; at < value.size();) {
    const size_t length = characterLength(value, at, coding);
    const char c = value[at];
    if (length == 1 && ((multiValued && c == '\\') || (personName && c == '='))) {
      result += c;
      count = 0;
    } else {
      if (count < max) result.append(value, at, length);
      ++count;
    }
    at += length;
  }
  return result;
}

void putText(DcmItem *item, const DcmTagKey &tag, const std::string &value) {
  item->putAndInsertOFStringArray(tag, OFString(value.data(), value.size()));
}

enum class Missing { LeaveOut, Empty };

// Copies the file's value; when the file lacks it (or, with emptyCounts,
// holds an empty one) writes fallback, or leaves it out / writes it empty.
void copyKey(DcmItem *record, DcmItem *file, const DcmTagKey &tag, const char *fallback,
             bool emptyCounts = false, Missing missing = Missing::LeaveOut,
             std::string *used = nullptr) {
  std::string raw;
  const bool present = rawValue(file, tag, &raw);
  const bool lacking = !present || (emptyCounts && trimmed(raw.data(), raw.size()).empty());
  // The record's own character set, copied from the file before any text.
  std::string charset;
  rawValue(record, DCM_SpecificCharacterSet, &charset);
  std::string value;
  if (!lacking) value = cutToVr(tag, raw, charset);
  else if (fallback) value = fallback;
  else if (missing == Missing::Empty) value.clear();
  else return;
  putText(record, tag, value);
  if (used) *used = trimmed(value.data(), value.size());
}

// Sets an offset element, creating it with the dictionary's representation
// when it is missing.
bool setOffset(DcmItem *item, const DcmTagKey &tag, Uint32 value) {
  DcmElement *element = nullptr;
  if (item->findAndGetElement(tag, element).good() && element)
    return element->putUint32(value).good();
  element = new DcmUnsignedLongOffset(DcmTag(tag, EVR_up));
  if (element->putUint32(value).bad() || item->insert(element, OFTrue).bad()) {
    delete element;
    return false;
  }
  return true;
}

// The offset value of a record: false unless it holds one 4-byte value.
bool getOffset(DcmItem *item, const DcmTagKey &tag, Uint32 *value) {
  DcmElement *element = nullptr;
  if (item->findAndGetElement(tag, element).bad() || !element) return false;
  if (element->getLength() != 4) return false;
  return element->getUint32(*value).good();
}

// The four records that list one file, with the keys the update compares.
struct NewChain {
  std::unique_ptr<DcmItem> records[4];
  std::string keys[4];
};

std::unique_ptr<DcmItem> recordHeader(const char *type) {
  auto record = std::make_unique<DcmItem>();
  setOffset(record.get(), DCM_OffsetOfTheNextDirectoryRecord, 0);
  record->putAndInsertUint16(DCM_RecordInUseFlag, 0xFFFF);
  setOffset(record.get(), DCM_OffsetOfReferencedLowerLevelDirectoryEntity, 0);
  record->putAndInsertString(DCM_DirectoryRecordType, type);
  return record;
}

std::string todayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday);
  return text;
}

bool buildChain(DcmItem *file, const std::string &fileId, const std::string &sopClass,
                const std::string &sopInstance, const std::string &transferSyntax,
                NewChain *chain) {
  for (int level = 0; level < 4; ++level) {
    chain->records[level] = recordHeader(kLevelTypes[level]);
    copyKey(chain->records[level].get(), file, DCM_SpecificCharacterSet, nullptr);
  }
  DcmItem *patient = chain->records[0].get();
  copyKey(patient, file, DCM_PatientName, "NONAME");
  copyKey(patient, file, DCM_PatientID, "NOPATIENTID", true, Missing::LeaveOut,
          &chain->keys[0]);
  copyKey(patient, file, DCM_PatientBirthDate, nullptr, true);
  copyKey(patient, file, DCM_PatientSex, nullptr, true);

  DcmItem *study = chain->records[1].get();
  const std::string today = todayUtc();
  const std::string studyUid = NewUuidUid();
  copyKey(study, file, DCM_StudyDate, today.c_str(), true);
  copyKey(study, file, DCM_StudyTime, "000000.0000", true);
  copyKey(study, file, DCM_StudyDescription, nullptr, false, Missing::Empty);
  copyKey(study, file, DCM_StudyInstanceUID, studyUid.c_str(), true, Missing::LeaveOut,
          &chain->keys[1]);
  copyKey(study, file, DCM_StudyID, "9999", true);
  copyKey(study, file, DCM_AccessionNumber, nullptr, false, Missing::Empty);
  copyKey(study, file, DCM_AdmittingDiagnosesDescription, nullptr);

  DcmItem *series = chain->records[2].get();
  const std::string seriesUid = NewUuidUid();
  copyKey(series, file, DCM_Modality, "SC");
  copyKey(series, file, DCM_SeriesInstanceUID, seriesUid.c_str(), false, Missing::LeaveOut,
          &chain->keys[2]);
  copyKey(series, file, DCM_SeriesNumber, "999", true);
  copyKey(series, file, DCM_PerformingPhysicianName, nullptr);
  copyKey(series, file, DCM_SeriesDescription, nullptr);
  copyKey(series, file, DCM_BodyPartExamined, nullptr);
  copyKey(series, file, DCM_Manufacturer, "VELQUARD Encode");
  copyKey(series, file, DCM_StationName, nullptr);
  copyKey(series, file, DCM_ManufacturerModelName, nullptr);

  DcmItem *image = chain->records[3].get();
  copyKey(image, file, DCM_InstanceNumber, "999", true);
  for (const DcmTagKey &tag : {DCM_ContentDate, DCM_ContentTime, DCM_ImageType,
                               DCM_ImageComments, DCM_PhotometricInterpretation,
                               DCM_NumberOfFrames, DCM_TransducerData, DCM_TransducerType})
    copyKey(image, file, tag, nullptr);
  // The file reference and its SOP identity belong to the IMAGE record only.
  putText(image, DCM_ReferencedFileID, fileId);
  putText(image, DCM_ReferencedSOPClassUIDInFile, sopClass);
  putText(image, DCM_ReferencedSOPInstanceUIDInFile, sopInstance);
  putText(image, DCM_ReferencedTransferSyntaxUIDInFile, transferSyntax);
  chain->keys[3] = sopInstance;
  return true;
}

// A record placed in the rewritten sequence; next and lower name the index
// of the record they point to, -1 for none.
struct Placed {
  DcmItem *record;
  int next = -1;
  int lower = -1;
};

// The level at which new records start after a last sibling of this type:
// 0..3, -1 for none, -2 for a type the writer does not know.
int appendLevel(const std::string &type) {
  static const struct {
    const char *type;
    int level;
  } table[] = {{"PATIENT", 0},        {"TOPIC", 0},          {"STUDY", 1},
               {"SERIES", 2},         {"VISIT", 2},          {"RESULTS", 2},
               {"STUDY COMPONENT", 2}, {"IMAGE", 3},         {"OVERLAY", 3},
               {"MODALITY LUT", 3},   {"VOI LUT", 3},        {"CURVE", 3},
               {"STORED PRINT", 3},   {"RT DOSE", 3},        {"RT STRUCTURE SET", 3},
               {"RT PLAN", 3},        {"RT TREAT RECORD", 3}, {"INTERPRETATION", -1},
               {"PRIVATE", -1},       {"MRDR", -1}};
  for (const auto &row : table)
    if (CompareTrimmed(type.data(), type.size(), row.type, std::strlen(row.type)) == 0)
      return row.level;
  return -2;
}

const DcmTagKey &matchKeyTag(int level) {
  static const DcmTagKey tags[4] = {DCM_PatientID, DCM_StudyInstanceUID,
                                    DCM_SeriesInstanceUID, DCM_ReferencedSOPInstanceUIDInFile};
  return tags[level];
}

// Where the existing records lie in the file that was read: each record's
// position (of its item tag, counted from the file's first byte) and the
// root offsets of the data set.
struct ReadPositions {
  std::vector<Uint32> records;
  Uint32 firstRoot = 0;
  Uint32 lastRoot = 0;
};

// Walks the existing records (depth-first, as DICOMDIRs store them) and
// places the new chain under the records that match it. The tree is taken
// from the order of the records, so every link of the file must name the
// record that this order puts there: a file whose links describe another
// tree (records stored in another order) is refused rather than rewritten
// into the wrong one.
class UpdateWalk {
 public:
  UpdateWalk(std::vector<DcmItem *> existing, NewChain *chain, ReadPositions read = {})
      : in_(std::move(existing)), read_(std::move(read)), chain_(chain) {}

  bool run() {
    if (in_.empty()) {
      lastRoot_ = 0;
      appendChain(0);
      return true;
    }
    if (read_.records.size() != in_.size() || read_.firstRoot != read_.records[0]) return false;
    if (!level(true, 0)) return false;
    // Every record must lie on the chains; anything else is not a tree we
    // can rewrite.
    return inserted_ && next_ == in_.size() && lastRootRead_ >= 0 &&
           read_.lastRoot == read_.records[static_cast<size_t>(lastRootRead_)];
  }
  std::vector<Placed> &placed() { return out_; }
  int lastRoot() const { return lastRoot_; }

 private:
  std::vector<DcmItem *> in_;
  ReadPositions read_;
  size_t next_ = 0;
  NewChain *chain_;
  std::vector<Placed> out_;
  bool inserted_ = false;
  int lastRoot_ = -1;
  int lastRootRead_ = -1;  // the last root record among in_

  // A non-zero link must name the record the walk takes next.
  bool linksToNext(Uint32 offset) const {
    return next_ < in_.size() && offset == read_.records[next_];
  }

  void appendChain(int from) {
    for (int level = from; level < 4; ++level) {
      Placed p{chain_->records[level].get()};
      if (level < 3) p.lower = static_cast<int>(out_.size()) + 1;
      out_.push_back(p);
    }
  }

  bool matches(DcmItem *record, int depth, const std::string &type) {
    if (depth > 3 || CompareTrimmed(type.data(), type.size(), kLevelTypes[depth],
                                    std::strlen(kLevelTypes[depth])) != 0)
      return false;
    std::string key;
    if (!rawValue(record, matchKeyTag(depth), &key)) return false;
    const std::string &mine = chain_->keys[depth];
    return CompareTrimmed(key.data(), key.size(), mine.data(), mine.size()) == 0;
  }

  bool level(bool aboveMatched, int depth) {
    if (depth > kMaxDepth) return false;
    while (true) {
      if (next_ >= in_.size()) return false;
      const size_t index = next_;
      DcmItem *record = in_[next_++];
      Uint32 nextOffset = 0, lowerOffset = 0;
      std::string type;
      if (!getOffset(record, DCM_OffsetOfTheNextDirectoryRecord, &nextOffset) ||
          !getOffset(record, DCM_OffsetOfReferencedLowerLevelDirectoryEntity, &lowerOffset) ||
          !rawValue(record, DCM_DirectoryRecordType, &type))
        return false;
      const int startLevel = appendLevel(type);
      if (startLevel == -2) return false;
      const int me = static_cast<int>(out_.size());
      if (depth == 0) lastRoot_ = me;
      out_.push_back(Placed{record});
      const bool match = aboveMatched && matches(record, depth, type);
      if (lowerOffset != 0) {
        if (!linksToNext(lowerOffset)) return false;
        out_[me].lower = static_cast<int>(out_.size());
        if (!level(match, depth + 1)) return false;
        // The file belongs below this record; listing it anywhere else
        // would duplicate the record.
        if (match && !inserted_) return false;
      } else if (match && !inserted_) {
        // A matching record without lower records: the new records go
        // under it (an IMAGE that matches is the file itself).
        if (depth < 3) {
          out_[me].lower = static_cast<int>(out_.size());
          appendChain(depth + 1);
        }
        inserted_ = true;
      }
      if (nextOffset != 0) {
        if (!linksToNext(nextOffset)) return false;
        out_[me].next = static_cast<int>(out_.size());
        continue;
      }
      if (depth == 0) lastRootRead_ = static_cast<int>(index);
      // Last record of the level: the new records follow it when they
      // belong at this level.
      if (aboveMatched && !inserted_ && startLevel == depth) {
        out_[me].next = static_cast<int>(out_.size());
        if (depth == 0) lastRoot_ = static_cast<int>(out_.size());
        appendChain(depth);
        inserted_ = true;
      }
      return true;
    }
  }
};

// Rebuilds the record sequence in placed order and sets every offset to the
// byte position of the item it names, counted from the file's first byte.
// The new records of chain pass to the sequence once they are in it.
bool layOut(DcmFileFormat *file, E_TransferSyntax xfer, std::vector<Placed> &placed,
            int lastRoot, NewChain *chain, std::string *error) {
  DcmDataset *ds = file->getDataset();
  DcmSequenceOfItems *sequence = nullptr;
  if (ds->findAndGetSequence(DCM_DirectoryRecordSequence, sequence).bad() || !sequence) {
    *error = "no record sequence";
    return false;
  }
  // Keep the existing records alive while the sequence is refilled.
  while (sequence->card() > 0) sequence->remove(0UL);
  for (Placed &p : placed) {
    sequence->insert(p.record);
    for (auto &owned : chain->records)
      if (owned.get() == p.record) (void)owned.release();
  }
  ds->computeGroupLengthAndPadding(EGL_withoutGL, EPD_noChange, xfer, EET_UndefinedLength);

  uint64_t position = file->getMetaInfo()->calcElementLength(EXS_LittleEndianExplicit,
                                                             EET_ExplicitLength);
  for (unsigned long i = 0; i < ds->card(); ++i) {
    DcmElement *e = ds->getElement(i);
    if (e->getTag() == DCM_DirectoryRecordSequence) break;
    position += e->calcElementLength(xfer, EET_UndefinedLength);
  }
  position += DcmXfer(xfer).isExplicitVR() ? 12 : 8;
  std::vector<uint64_t> at(placed.size());
  for (size_t k = 0; k < placed.size(); ++k) {
    at[k] = position;
    position += placed[k].record->calcElementLength(xfer, EET_UndefinedLength);
  }
  if (position > UINT32_MAX) {
    *error = "directory too large";
    return false;
  }
  auto offsetOf = [&](int index) { return index < 0 ? 0U : static_cast<Uint32>(at[index]); };
  for (const Placed &p : placed) {
    if (!setOffset(p.record, DCM_OffsetOfTheNextDirectoryRecord, offsetOf(p.next)) ||
        !setOffset(p.record, DCM_OffsetOfReferencedLowerLevelDirectoryEntity,
                   offsetOf(p.lower))) {
      *error = "cannot set a record offset";
      return false;
    }
  }
  const Uint32 first = placed.empty() ? 0U : offsetOf(0);
  if (!setOffset(ds, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, first) ||
      !setOffset(ds, DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity,
                 offsetOf(lastRoot))) {
    *error = "cannot set the root offsets";
    return false;
  }
  return true;
}

// Writes beside the target and renames over it once every byte is on the
// disk, so that a failed write never leaves a damaged DICOMDIR.
bool writeReplacing(DcmFileFormat *file, const std::string &path, E_TransferSyntax xfer) {
  std::string error;
  if (sbSaveReplacing(file, path.c_str(), xfer, EET_UndefinedLength, EGL_withoutGL, &error))
    return true;
  sbNotice("DICOMDIR not written: " + error);
  return false;
}

bool nonEmpty(DcmItem *item, const DcmTagKey &tag) {
  DcmElement *element = nullptr;
  return item->findAndGetElement(tag, element).good() && element && element->getLength() > 0;
}

// The tests an existing DICOMDIR must pass before it is updated.
bool qualifies(DcmFileFormat *file, E_TransferSyntax *xfer) {
  DcmMetaInfo *meta = file->getMetaInfo();
  DcmDataset *ds = file->getDataset();
  std::string sopClass;
  if (!rawValue(meta, DCM_MediaStorageSOPClassUID, &sopClass) || sopClass.size() < 20 ||
      CompareTrimmed(sopClass.data(), sopClass.size(), UID_MediaStorageDirectoryStorage,
                     std::strlen(UID_MediaStorageDirectoryStorage)) != 0)
    return false;
  for (const DcmTagKey &tag : {DCM_MediaStorageSOPInstanceUID, DCM_FileMetaInformationVersion,
                               DCM_TransferSyntaxUID})
    if (!nonEmpty(meta, tag)) return false;
  DcmElement *element = nullptr;
  if (ds->findAndGetElement(DCM_FileSetID, element).bad()) return false;
  for (const DcmTagKey &tag : {DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
                               DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity,
                               DCM_FileSetConsistencyFlag})
    if (!nonEmpty(ds, tag)) return false;
  DcmSequenceOfItems *sequence = nullptr;
  if (ds->findAndGetSequence(DCM_DirectoryRecordSequence, sequence).bad() || !sequence)
    return false;
  std::string syntax;
  rawValue(meta, DCM_TransferSyntaxUID, &syntax);
  const std::string uid = trimmed(syntax.data(), syntax.size());
  E_TransferSyntax named = EXS_Unknown;
  if (uid == UID_LittleEndianImplicitTransferSyntax) named = EXS_LittleEndianImplicit;
  else if (uid == UID_LittleEndianExplicitTransferSyntax) named = EXS_LittleEndianExplicit;
  else return false;
  if (ds->getOriginalXfer() != named) return false;
  *xfer = named;
  return true;
}

bool updateExisting(const std::string &path, NewChain *chain) {
  DcmFileFormat file;
  std::string reason;
  if (sbLoadFile(path.c_str(), &file, &reason) != SbRead::Ok) {
    sbNotice("DICOMDIR " + path + " not read: " + reason);
    return false;
  }
  E_TransferSyntax xfer = EXS_Unknown;
  if (!qualifies(&file, &xfer)) return false;
  DcmSequenceOfItems *sequence = nullptr;
  file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, sequence);
  std::vector<DcmItem *> existing;
  ReadPositions read;
  for (unsigned long i = 0; i < sequence->card(); ++i) {
    // The toolkit reads the items of this sequence as directory records,
    // which keep where they were read.
    auto *record = dynamic_cast<DcmDirectoryRecord *>(sequence->getItem(i));
    if (!record) return false;
    existing.push_back(record);
    read.records.push_back(record->getFileOffset());
  }
  if (!getOffset(file.getDataset(), DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
                 &read.firstRoot) ||
      !getOffset(file.getDataset(), DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity,
                 &read.lastRoot))
    return false;
  UpdateWalk walk(existing, chain, std::move(read));
  if (!walk.run()) return false;
  std::string error;
  // The meta group as it is written (its group length added when the file
  // had none), before the offsets are counted from it.
  file.getMetaInfo()->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange,
                                                   EXS_LittleEndianExplicit,
                                                   EET_UndefinedLength);
  // From here the sequence owns the new records.
  if (!layOut(&file, xfer, walk.placed(), walk.lastRoot(), chain, &error)) return false;
  return writeReplacing(&file, path, xfer);
}

bool writeNew(const std::string &path, NewChain *chain) {
  DcmFileFormat file;
  DcmDataset *ds = file.getDataset();
  ds->putAndInsertString(DCM_FileSetID, kFileSetId);
  setOffset(ds, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0);
  setOffset(ds, DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, 0);
  ds->putAndInsertUint16(DCM_FileSetConsistencyFlag, 0);
  ds->insert(new DcmSequenceOfItems(DCM_DirectoryRecordSequence));

  std::string error;
  DcmMetaInfo *meta = file.getMetaInfo();
  if (!sbBuildFileMeta(meta, ds, EXS_LittleEndianExplicit, kWriterAe, &error)) return false;
  const std::string instance = NewUuidUid();
  if (meta->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_MediaStorageDirectoryStorage)
          .bad() ||
      meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, instance.c_str()).bad() ||
      meta->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit,
                                         EET_UndefinedLength)
          .bad())
    return false;

  UpdateWalk walk({}, chain);
  walk.run();
  if (!layOut(&file, EXS_LittleEndianExplicit, walk.placed(), walk.lastRoot(), chain, &error))
    return false;
  return writeReplacing(&file, path, EXS_LittleEndianExplicit);
}

std::string folderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Calls on one DICOMDIR take turns from its read to its rename: calls that
// overlapped would each write back the records they read plus their own, and
// the last rename would drop the others' records. Threads of this process
// queue on a mutex of the DICOMDIR's resolved path; other processes on an
// exclusive flock of its folder. The folder, unlike the DICOMDIR, stays the
// same file across the rename and exists before the first DICOMDIR, and
// locking it adds no file to the media folder.
class DicomDirTurn {
 public:
  DicomDirTurn(const std::string &folder, const std::string &name) : key_(folder + '/' + name) {
    {
      std::lock_guard<std::mutex> guard(registryLock());
      entry_ = &registry()[key_];
      ++entry_->users;
    }
    entry_->mutex.lock();
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    int locked;
    while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~DicomDirTurn() {
    if (fd_ >= 0) close(fd_);  // releases the flock
    entry_->mutex.unlock();
    std::lock_guard<std::mutex> guard(registryLock());
    if (--entry_->users == 0) registry().erase(key_);
  }
  DicomDirTurn(const DicomDirTurn &) = delete;
  DicomDirTurn &operator=(const DicomDirTurn &) = delete;
  // False when the folder could not be locked.
  bool held() const { return fd_ >= 0; }

 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };
  static std::mutex &registryLock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<std::string, Entry> &registry() {
    static std::map<std::string, Entry> entries;
    return entries;
  }
  std::string key_;
  Entry *entry_ = nullptr;
  int fd_ = -1;
};

}  // namespace

bool sbReferencedFileId(const std::string &dicomdirPath, const std::string &filePath,
                        std::string *fileId) {
  if (dicomdirPath.empty() || filePath.empty() || dicomdirPath.back() == '/') return false;
  char folder[PATH_MAX];
  char file[PATH_MAX];
  if (!realpath(folderOf(dicomdirPath).c_str(), folder) || !realpath(filePath.c_str(), file))
    return false;
  std::string prefix(folder);
  if (prefix != "/") prefix += '/';
  const std::string resolved(file);
  if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string id = resolved.substr(prefix.size());
  // A backslash would split a component into two values.
  if (id.find('\\') != std::string::npos) return false;
  for (char &c : id)
    if (c == '/') c = '\\';
  *fileId = id;
  return true;
}

int32_t sbAddToDicomDir(const char *dicomdirPath, const char *filePath) {
  if (!dicomdirPath || !filePath || !sbInitLibrary()) return 0;
  const std::string dirPath(dicomdirPath);
  std::string fileId;
  if (!sbReferencedFileId(dirPath, filePath, &fileId)) return 0;

  DcmFileFormat toAdd;
  std::string reason;
  if (sbLoadFile(filePath, &toAdd, &reason) != SbRead::Ok) {
    sbNotice(std::string("file ") + filePath + " not added to the DICOMDIR: " + reason);
    return 0;
  }
  DcmDataset *ds = toAdd.getDataset();
  std::string sopClass, sopInstance, transferSyntax;
  if (!trimmedValue(ds, DCM_SOPClassUID, &sopClass) || sopClass.empty() ||
      !trimmedValue(ds, DCM_SOPInstanceUID, &sopInstance) || sopInstance.empty() ||
      !trimmedValue(toAdd.getMetaInfo(), DCM_TransferSyntaxUID, &transferSyntax) ||
      transferSyntax.empty())
    return 0;

  NewChain chain;
  if (!buildChain(ds, fileId, sopClass, sopInstance, transferSyntax, &chain)) return 0;

  char folder[PATH_MAX];
  if (!realpath(folderOf(dirPath).c_str(), folder)) return 0;
  const DicomDirTurn turn(folder, dirPath.substr(dirPath.rfind('/') + 1));
  if (!turn.held()) {
    sbNotice(std::string("DICOMDIR ") + dicomdirPath + " not updated: its folder cannot be locked");
    return 0;
  }
  // A new DICOMDIR only where nothing exists yet: an existing file that
  // cannot be updated is kept.
  struct stat st{};
  if (lstat(dirPath.c_str(), &st) != 0)
    return errno == ENOENT && writeNew(dirPath, &chain) ? 1 : 0;
  if (!S_ISREG(st.st_mode)) return 0;
  return updateExisting(dirPath, &chain) ? 1 : 0;
}
