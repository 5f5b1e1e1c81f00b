// The few POSIX file calls the engine tests use that MinGW lacks, over the
// wide Windows calls with UTF-8 paths. Included ahead of every engine test.
#pragma once

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>

// Creates a new folder from a pattern ending in XXXXXX; returns the pattern.
char* mkdtemp(char* pattern);

// No symbolic links are followed or reported: a plain stat.
int lstat(const char* path, struct stat* info);

// The mode has no meaning on Windows.
int mkdir(const char* path, int mode);

// A hard link (CreateHardLinkW) and a symbolic file link (CreateSymbolicLinkW).
int link(const char* existing, const char* created);
int symlink(const char* target, const char* created);

// The working folder as POSIX code expects it: from the drive's root with
// forward slashes ("/work/main" for Z:\work\main), so a relative path made by
// climbing one "../" per slash leads where it should.
char* posixWorkingFolder(char* buffer, size_t size);
#define getcwd posixWorkingFolder
