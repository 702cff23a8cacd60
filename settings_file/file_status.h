// stat, lstat, fstat and fstatat as every glibc the client runs on has them.
#pragma once

#include <sys/stat.h>

int fileStatus(const char* path, struct stat* status);
int linkStatus(const char* path, struct stat* status);
int descriptorStatus(int fd, struct stat* status);
int fileStatusAt(int directory, const char* name, struct stat* status, int flags);
