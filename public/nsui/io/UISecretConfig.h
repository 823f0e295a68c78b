// Protected settings for secrets (storage keys, the archive pass phrase,
// account passwords), beside UILocalConfig's plain pairs.
//
// The key is stored Base64-encoded like every setting key. The value is
// stored as "s1:" + Base64(12-byte nonce | AES-256-GCM ciphertext | 16-byte
// tag), with the setting's key name as additional authenticated data, so a
// value copied under another key does not decipher. The 256-bit key is
// random per installation and lives in its own file, mode 0600, outside the
// settings file: $XDG_CONFIG_HOME/orvexa/settings.key, else
// ~/.config/orvexa/settings.key (folder mode 0700).
//
// This guards against disclosure of the settings file (copies, backups), not
// against other programs running as the same user.
#pragma once

#include <string>

namespace NSUI {

class UISecretConfig {
public:
    // The deciphered value, or the default when the key is empty or absent.
    // A value that does not decipher reads as the default, with one log line
    // naming the key. A value found in the clear is returned and stored again
    // protected.
    static std::string getSecretConfig(const char* key, const std::string& def);
    // Stores the value protected and flushes the store. When no key file can
    // be made, nothing is stored (one log line naming the key).
    static void setSecretConfig(const char* key, const std::string& value);

    // The key file in use.
    static std::string secretKeyPath();
    // Test hook: the folder of the key file ("" for the user's configuration folder).
    static void setSecretKeyFolder(const std::string& folder);
};

}  // namespace NSUI
