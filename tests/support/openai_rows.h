#pragma once
// Helpers for tests of the OpenAI usage source: readable rows in failure messages and the answer of
// the usage API for given rows.
#include <ostream>
#include <string>
#include <vector>

#include "openai/openai_rec.h"

namespace mb {

void PrintTo(const OpenAIRec& row, std::ostream* os);

namespace test {

// {"object":"page","data":[...],"has_more":false}: one bucket per row, in order.
std::string usage_answer(const std::vector<OpenAIRec>& rows);

}  // namespace test
}  // namespace mb
