#include "Operation.h"

Operation::Operation(QObject* parent) : QObject(parent) {}
