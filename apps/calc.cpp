// A pocket calculator in floating point: reads lines such as "2.5 * 4" or
// "-7 / 3" and prints the result to four decimals, until an empty line.
// Each process has the floating-point unit to itself: KVAL saves and
// restores its registers with every task switch.
#include "kval.h"

namespace {

constexpr int32_t LINE_MAX = 60;
constexpr int DECIMALS = 4;
constexpr double ROUNDING = 0.00005;  // half of the last decimal shown
constexpr double LARGEST = 2147483647.0;

struct Reader {
    const char* at;
};

void skip_blanks(Reader& r)
{
    while (*r.at == ' ') {
        ++r.at;
    }
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A number with an optional sign and decimal point: "12", "-0.5", ".25".
bool read_number(Reader& r, double& out)
{
    skip_blanks(r);
    const bool negative = *r.at == '-';
    if (*r.at == '-' || *r.at == '+') {
        ++r.at;
    }
    bool digits = false;
    double value = 0.0;
    for (; is_digit(*r.at); ++r.at, digits = true) {
        value = value * 10.0 + (*r.at - '0');
    }
    if (*r.at == '.') {
        double scale = 0.1;
        for (++r.at; is_digit(*r.at); ++r.at, digits = true) {
            value += (*r.at - '0') * scale;
            scale /= 10.0;
        }
    }
    out = negative ? -value : value;
    return digits;
}

// The result as "-123.4567": the integer part, then DECIMALS digits, rounded.
void print_number(double value)
{
    if (value < 0) {
        kval::put_char('-');
        value = -value;
    }
    value += ROUNDING;
    const auto whole = static_cast<uint32_t>(value);
    kval::printf("%i.", whole);
    double fraction = value - whole;
    for (int i = 0; i < DECIMALS; ++i) {
        fraction *= 10.0;
        const auto digit = static_cast<int>(fraction);
        kval::put_char(static_cast<char>('0' + digit));
        fraction -= digit;
    }
}

// One line: a number, an operator and a number; false when it is not one.
bool evaluate(const char* line, double& result, const char*& problem)
{
    Reader r{line};
    double a = 0.0;
    double b = 0.0;
    problem = "\nType a number, one of + - * /, and a number.";
    if (!read_number(r, a)) {
        return false;
    }
    skip_blanks(r);
    const char op = *r.at;
    if (op == 0) {
        return false;
    }
    ++r.at;
    if (!read_number(r, b)) {
        return false;
    }
    skip_blanks(r);
    if (*r.at != 0) {
        return false;
    }
    switch (op) {
        case '+':
            result = a + b;
            break;
        case '-':
            result = a - b;
            break;
        case '*':
            result = a * b;
            break;
        case '/':
            if (b == 0.0) {
                problem = "\nDivision by zero.";
                return false;
            }
            result = a / b;
            break;
        default:
            return false;
    }
    if (result > LARGEST || result < -LARGEST) {
        problem = "\nToo large to show.";
        return false;
    }
    return true;
}

}  // namespace

int main()
{
    if (kval::take_console() != kval::OK) {
        kval::print("\nAnother application holds the console.");
        return 1;
    }
    kval::print("\nCalculator: a number, one of + - * /, and a number. An empty line ends.");
    for (;;) {
        char line[LINE_MAX + 1] = {};
        kval::print("\n> ");
        const int32_t length = kval::read_line(line, LINE_MAX);
        if (length <= 0) {
            break;  // an empty line, or the shell took the console back
        }
        double result = 0.0;
        const char* problem = nullptr;
        if (evaluate(line, result, problem)) {
            kval::print(" = ");
            print_number(result);
        } else {
            kval::print(problem);
        }
    }
    kval::give_console();
    return 0;
}
