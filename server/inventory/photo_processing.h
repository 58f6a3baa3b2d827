// photo_processing.h: (being written)
#pragma once
