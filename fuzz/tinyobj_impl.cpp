// tinyobjloader's implementation, compiled here so that the fuzz targets instrument it too.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
