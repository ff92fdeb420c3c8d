#include "retessellation/settle.h"

namespace lapsmith {

Settled settle(const O3D& model, const TRK&, Inverse&, double, double) {
    return {model.bytes, {}};
}

}  // namespace lapsmith
