// snapshot.h: (being written)
#pragma once
