// sbhost: the console stand-in used by the scanbridge tests.
#ifndef SCANBRIDGE_SBHOST_H
#define SCANBRIDGE_SBHOST_H

// The "encode" subcommand, built from its own source file when present.
// argv[0] is "encode", argv[1..] the subcommand's arguments; lib is the
// dlopen handle of libscanbridge. Returns the process exit code.
int sbhostEncode(int argc, char **argv, void *lib);

#endif
