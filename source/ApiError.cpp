#include "ApiError.h"

ApiError::ApiError(bool requestError) : requestError(requestError) {}

ApiError::ApiError(const QString& message) : message(message) {}
