// Enciphering of single files in the format of "openssl enc -des3 -a -salt"
// with an MD5 key derivation: Base64 text in 64-character lines of "Salted__",
// an 8-byte random salt and the DES-EDE3-CBC cipher text with block padding;
// key and IV come from the pass phrase and the salt by EVP_BytesToKey with MD5
// and one iteration. The files interoperate with
//   openssl enc -des3 -a -salt -md md5 -pass file:...
//
// Both functions block the calling thread (run them on a worker). The output
// appears only when the whole file succeeded: it is written beside its final
// name and moved into place at the end, so a failure never leaves a partial
// or wrongly deciphered file, nor touches an existing one.
#pragma once

#include <string>

namespace NSUI {

// True when the input was read and the enciphered output written.
bool encryptFile(const std::string& inputPath, const std::string& outputPath,
                 const std::string& passPhrase);

// True when the input was well-formed, the padding checked out and the output
// was written. A wrong pass phrase gives false (about one time in 256 the
// padding happens to check out and other bytes come back).
bool decryptFile(const std::string& inputPath, const std::string& outputPath,
                 const std::string& passPhrase);

}  // namespace NSUI
