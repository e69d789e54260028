// The data folder's lock on Windows (LockFileEx), under the same cases as on Linux.

#include "../folder_lock_itest.cpp"
