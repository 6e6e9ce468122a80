// The handler tables the host receives, one per kind, in catalogue order and
// null-terminated. They are constant: built once, valid for the library's life.
#pragma once

#include "host/abi.hpp"
#include "host/catalogue.hpp"

namespace sorvel {

extern const ConditionHandler* const kConditionTable;
extern const ActionHandler* const kActionTable;
extern const ExpressionHandler* const kExpressionTable;

}  // namespace sorvel
