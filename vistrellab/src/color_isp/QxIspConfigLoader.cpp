#include "color_isp/QxIspConfigLoader.h"

namespace qxisp {

ConfigLoader::ConfigLoader(QxIspAccessAdapter& map, const unsigned char* data, int size)
    : m_map(map), m_data(data), m_size(size) {}

int ConfigLoader::Load() { return 0; }

int ConfigLoader::LoadShading() { return QX_ERR_ERROR; }

int ConfigLoader::LoadBlackLevel() { return QX_ERR_ERROR; }

int ConfigLoader::LoadDefectPixels() { return QX_ERR_ERROR; }

bool ConfigLoader::Find(uint32_t, Entry&) const { return false; }

bool ConfigLoader::FindTable(uint32_t, int64_t, Table&) const { return false; }

}  // namespace qxisp
