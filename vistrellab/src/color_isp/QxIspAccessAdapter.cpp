/*
 * Routes feature reads and writes by ID to the objects that stages register, through a map of raw
 * pointers that it does not delete here. A read or write looks the feature up, then checks its
 * access flags, and only then calls the feature. Features must be registered before use and stay
 * alive while the adapter can still reach them.
 */
#include "color_isp/QxIspStage.h"

namespace qxisp {

IFeatureBase* QxIspAccessAdapter::GetFeature(QX_ISP_FEATURE_ID id) const {
    auto it = m_features.find(id);
    return it == m_features.end() ? nullptr : it->second;
}

int QxIspAccessAdapter::SetFeature(QX_ISP_FEATURE_ID id, const unsigned char* data, int size) {
    IFeatureBase* f = GetFeature(id);
    if (f == nullptr) {
        QXISP_ERROR(&m_logger, "not found feature d %d", static_cast<int>(id));
        return QX_ERR_INVALID_FEATURE;
    }
    // Existence is tested before access, so an unknown ID gives QX_ERR_INVALID_FEATURE and a
    // feature without the write flag gives QX_ERR_NOT_PERMITTED.
    if ((f->get_feature_info().access & kAccessWrite) == 0) return QX_ERR_NOT_PERMITTED;
    return f->SetFeature(data, size);
}

int QxIspAccessAdapter::GetFeature(QX_ISP_FEATURE_ID id, unsigned char* data, int size) {
    IFeatureBase* f = GetFeature(id);
    if (f == nullptr) {
        QXISP_ERROR(&m_logger, "not found feature d %d", static_cast<int>(id));
        return QX_ERR_INVALID_FEATURE;
    }
    if ((f->get_feature_info().access & kAccessRead) == 0) return QX_ERR_NOT_PERMITTED;
    return f->GetFeature(data, size);
}

int QxIspAccessAdapter::GetFeatureSize(QX_ISP_FEATURE_ID id, int* size) {
    IFeatureBase* f = GetFeature(id);
    if (f == nullptr) {
        QXISP_ERROR(&m_logger, "not found feature d %d", static_cast<int>(id));
        return QX_ERR_INVALID_FEATURE;
    }
    if (size == nullptr) return QX_ERR_INVALID_PARAMETER;
    *size = f->GetFeatureSize();
    return 0;
}

int QxIspAccessAdapter::GetFeatureInfoList(QX_ISP_FEATURE_INFO* infos, int count) const {
    if (infos == nullptr || count <= 0) return QX_ERR_INVALID_PARAMETER;
    int n = 0;
    for (const auto& [id, f] : m_features) {
        // A short array is filled up to count and the call still returns 0; records beyond the
        // number of features stay untouched.
        if (n >= count) break;
        infos[n++] = f->get_feature_info();
    }
    return 0;
}

int QxIspAccessAdapter::GetFeatureInfoListSize(int* count) const {
    if (count == nullptr) {
        QXISP_ERROR(const_cast<Logger*>(&m_logger), "buffer size invalid");
        return QX_ERR_INVALID_PARAMETER;
    }
    *count = static_cast<int>(m_features.size());
    return 0;
}

// emplace keeps an existing entry, so the first feature registered under an ID stays and a later
// one is ignored.
void QxIspAccessAdapter::Register(IFeatureBase* feature) {
    if (feature != nullptr) m_features.emplace(feature->id(), feature);
}

}  // namespace qxisp
