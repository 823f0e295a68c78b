#pragma once
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "CCData.h"
#include "CCValue.h"

NS_CC_BEGIN

// Finding, reading and writing files. Paths are UTF-8 with "/" separators.
// Every call is safe from any thread.
class CC_DLL FileUtils
{
public:
    static FileUtils* getInstance();
    static void destroyInstance();

    // Relative search paths are taken from the resource root (by default the
    // folder of the running program). Every stored search path ends with "/";
    // the resource root itself is always searched last.
    void setSearchPaths(const std::vector<std::string>& searchPaths);
    void addSearchPath(const std::string& path, bool front = false);
    std::vector<std::string> getSearchPaths() const;
    void setDefaultResourceRootPath(const std::string& path);
    std::string getDefaultResourceRootPath() const;

    // An absolute name is returned as it is; a relative one is looked up in
    // the search paths in order. "" when no search path holds the file.
    std::string fullPathForFilename(const std::string& filename) const;

    // Whole file contents; "" / null data when the file cannot be read.
    std::string getStringFromFile(const std::string& filename) const;
    Data getDataFromFile(const std::string& filename) const;

    bool isFileExist(const std::string& filename) const;
    bool isDirectoryExist(const std::string& dirPath) const;
    bool isAbsolutePath(const std::string& path) const;

    // Makes the folder and every missing parent.
    bool createDirectory(const std::string& dirPath) const;
    // Removes the folder and everything in it. Symbolic links inside are
    // removed as links; what they point to is left alone.
    bool removeDirectory(const std::string& dirPath) const;
    bool removeFile(const std::string& filePath) const;
    bool renameFile(const std::string& oldFullPath, const std::string& newFullPath) const;
    bool renameFile(const std::string& dirPath, const std::string& oldName, const std::string& newName) const;
    // Size in bytes, or -1 when the file does not exist.
    long getFileSize(const std::string& filePath) const;

    // XML property lists. A missing, unreadable or malformed file (or a root
    // that is not a dict) gives an empty map.
    ValueMap getValueMapFromFile(const std::string& filename) const;
    ValueMap getValueMapFromData(const char* data, int size) const;
    ValueVector getValueVectorFromFile(const std::string& filename) const;

    // Writes the whole file through a temporary file and a rename, so the
    // file never holds half of the new contents.
    bool writeStringToFile(const std::string& dataStr, const std::string& fullPath) const;
    bool writeDataToFile(const Data& data, const std::string& fullPath) const;

    std::string getSuitableFOpen(const std::string& filenameUtf8) const { return filenameUtf8; }

    // Folder for the program's own files, ending with "/", made on first use:
    // the path set with setWritablePath, else $ORVEXA_WRITABLE_PATH, else
    // $XDG_DATA_HOME/orvexa/, else ~/.local/share/orvexa/.
    std::string getWritablePath() const;
    void setWritablePath(const std::string& path);

private:
    FileUtils();
    std::string fullPathLocked(const std::string& filename, bool directory) const;
    std::string absolutise(const std::string& path) const;

    mutable std::mutex _mutex;
    std::vector<std::string> _searchPaths; // as given, normalised with "/"
    std::string _defaultResRootPath;
    std::string _writablePath;
};

// Writes bytes to path atomically (temporary file in the same folder, fsync,
// rename). The file gets mode (less the umask), or keeps the mode of the file
// it replaces when keepExistingMode is set.
CC_DLL bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned int mode,
    bool keepExistingMode);

// Writes a file whole or not at all, without a sync: write fills a hidden
// file in the path's folder, which is renamed over path only when write
// returns true and the file closes; otherwise it is removed and path keeps
// what it held (a full disk leaves no cut-short file under the name).
CC_DLL bool writeFileWhole(const std::string& path, const std::function<bool(FILE*)>& write);

NS_CC_END
