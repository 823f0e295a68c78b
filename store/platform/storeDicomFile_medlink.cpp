#include "store/platform/storeDicomFile.h"

#include "cocos2d.h"
#include "medlink/dcmReader.h"

namespace storePlatform {

struct storeDicomFile::Impl {
    dcmSDK::dcmReader reader;
};

storeDicomFile::storeDicomFile() : impl(new Impl) {}
storeDicomFile::~storeDicomFile() = default;

bool storeDicomFile::open(const std::string& path, int language)
{
    impl->reader.setLanguage(language);
    const std::string native = cocos2d::FileUtils::getInstance()->getSuitableFOpen(path);
    return impl->reader.setFileName(native.c_str());
}

bool storeDicomFile::readTag(unsigned short group, unsigned short element, char* buffer, int length)
{
    if (length <= 0) return false;
    buffer[0] = 0;
    return impl->reader.readDicomTagString(group, element, buffer, length);
}

}  // namespace storePlatform

#include "medlink/dcmReadTag.h"
#include "shell/config/NSLanguage.h"
#include "store/platform/storePlatform.h"

namespace storePlatform {

float imageScale(const std::string& path)
{
    dcmSDK::dcmReadTag reader;
    reader.language = NSUI::currentLanguageCode();
    const std::string native = cocos2d::FileUtils::getInstance()->getSuitableFOpen(path);
    if (!reader.setFileName(native.c_str())) return 1.0f;
    return reader.getImageScale();
}

}  // namespace storePlatform
