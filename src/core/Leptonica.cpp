/*
 * Frees Pix images through pixDestroy and turns Leptonica's process-wide messages off.
 */
#include "Leptonica.h"

#include <leptonica/allheaders.h>

namespace kaviplex::Leptonica {

void PixDeleter::operator()(Pix* pix) const {
    pixDestroy(&pix);
}

void silenceMessages() {
    setMsgSeverity(L_SEVERITY_NONE);
}

}  // namespace kaviplex::Leptonica
