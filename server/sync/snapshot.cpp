// snapshot.cpp: (being written)
#include "server/sync/snapshot.h"
