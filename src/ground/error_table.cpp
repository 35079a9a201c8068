#include "ground/error_table.h"

namespace kerfly {

const char* error_table_text(ErrorNumber number) {
    for (const ErrorMessage& pair : error_table) {
        if (pair.number == number) return pair.text;
    }
    return nullptr;
}

}  // namespace kerfly
