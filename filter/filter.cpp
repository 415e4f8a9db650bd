// The filter's parser and evaluator. The parser reads the expression once, by recursive
// descent, and checks each comparison against its field's type, so a record is never asked
// a question it cannot answer; every fault names the octet where it lies.
#include "filter/filter.h"

#include <cstdlib>

#include "trace/names.h"

namespace filter {

namespace {

// The words and, or, not and contains come out as kName; the parser tells them from field names by
// where they stand.
enum class Tok { kEnd, kName, kNumber, kString, kTime, kOp, kLParen, kRParen, kBad };

// What the lexer hands over, one at a time. Both at and text refer to the expression, so a fault
// can point to the octet and quote what was written; value is separate because undoing escapes
// changes the octets.
struct Token {
    Tok kind = Tok::kEnd;
    size_t at = 0;
    std::string_view text;  // as written
    std::string value;      // a string's octets, its escapes undone
    double number = 0;      // a number, or a time in tenths of the day
    std::string why;        // kBad: what is wrong
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name(char c) {
    return is_name_start(c) || is_digit(c) || c == '.';
}
// Folds A to Z and leaves all other octets alone, so the result depends on no locale and the
// octets of UTF-8 characters pass unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
// Returns -1 for a character that is no hex digit, so callers must test the sign before they use
// the result.
int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
    return -1;
}

// Cuts the expression into tokens on demand. at_ is the first octet not yet consumed. The lexer
// keeps a view, so the expression must outlive it. Faults are returned as kBad tokens, and it is
// the parser that throws.
class Lexer {
   public:
    explicit Lexer(std::string_view s) : s_(s) {}

    Token next() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
        Token t;
        t.at = at_;
        // At the end at_ does not move, so further calls give kEnd again.
        if (at_ == s_.size()) return t;
        const char c = s_[at_];
        if (is_name_start(c)) return name(t);
        if (is_digit(c)) return number(t);
        if (c == '"') return string(t);
        if (c == '(' || c == ')') {
            t.kind = c == '(' ? Tok::kLParen : Tok::kRParen;
            return take(t, 1);
        }
        // The first operator that fits is taken, so the two-character ones must stand before their
        // one-character beginnings: with "<" ahead of "<=", a <= b would be read as a < followed
        // by a stray =.
        for (const char* op : {"==", "!=", "<=", ">=", "&&", "||", "<", ">", "!"}) {
            const std::string_view o = op;
            if (s_.substr(at_, o.size()) == o) {
                t.kind = Tok::kOp;
                return take(t, o.size());
            }
        }
        t.kind = Tok::kBad;
        t.why = c == '='   ? "'=' is no operator: '==' compares"
                : c == '&' ? "'&' is no operator: '&&' is and"
                : c == '|' ? "'|' is no operator: '||' is or"
                           : "unexpected character";
        return take(t, 1);
    }

   private:
    // Sets the text and steps past it. It counts from t.at, so it must run while t.at is still the
    // start of the token.
    Token& take(Token& t, size_t n) {
        t.text = s_.substr(t.at, n);
        at_ += n;
        return t;
    }

    Token& name(Token& t) {
        size_t n = 0;
        while (t.at + n < s_.size() && is_name(s_[t.at + n]))
            ++n;
        t.kind = Tok::kName;
        return take(t, n);
    }

    // Decimal (with a fraction), 0x hex, or a time HH:MM:SS[.T].
    Token& number(Token& t) {
        // Takes in every letter, digit, dot and colon that follows, so that 12ab is one faulty
        // number and not the number 12 and a name ab.
        size_t n = 0;
        while (t.at + n < s_.size() && (is_name(s_[t.at + n]) || s_[t.at + n] == ':'))
            ++n;
        take(t, n);
        const std::string_view w = t.text;
        if (w.find(':') != std::string_view::npos) return time(t);
        t.kind = Tok::kNumber;
        if (w.size() > 2 && w[0] == '0' && lower(w[1]) == 'x') {
            // 18 characters are 0x and 16 hex digits, the most that fit in the 64 bits of v.
            // Turning v into a double rounds values beyond 2^53 that it cannot hold exactly.
            if (w.size() > 18) return bad(t, "a number too large");
            uint64_t v = 0;
            for (size_t i = 2; i < w.size(); ++i) {
                const int d = hex_digit(w[i]);
                if (d < 0) return bad(t, "not a number: 0x and hex digits, or decimal digits");
                v = v * 16 + static_cast<uint64_t>(d);
            }
            t.number = static_cast<double>(v);
            return t;
        }
        bool dot = false;
        for (size_t i = 0; i < w.size(); ++i) {
            // One dot is allowed, with something on both sides: 1.5 passes, while 1. and 1.2.3
            // fall to the test below and are refused.
            if (w[i] == '.' && !dot && i > 0 && i + 1 < w.size()) {
                dot = true;
            } else if (!is_digit(w[i])) {
                return bad(t, "not a number: 0x and hex digits, or decimal digits");
            }
        }
        if (w.size() > 20) return bad(t, "a number too large");
        // strtod needs a terminating null, which a view into the expression lacks, hence the copy.
        t.number = std::strtod(std::string(w).c_str(), nullptr);
        return t;
    }

    Token& time(Token& t) {
        const std::string_view w = t.text;
        const auto two = [&](size_t i) {
            return is_digit(w[i]) && is_digit(w[i + 1]) ? (w[i] - '0') * 10 + (w[i + 1] - '0') : -1;
        };
        // The length is tested first so that the fixed positions exist. Only then does two() read
        // its digit pairs; it gives -1 for anything but two digits, which the range test below
        // refuses.
        const bool shape = (w.size() == 8 || (w.size() == 10 && w[8] == '.' && is_digit(w[9]))) &&
                           w[2] == ':' && w[5] == ':';
        const int h = shape ? two(0) : -1, m = shape ? two(3) : -1, s = shape ? two(6) : -1;
        if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
            return bad(t, "not a time: HH:MM:SS or HH:MM:SS.T");
        t.kind = Tok::kTime;
        // Tenths of a second since midnight, the unit of the time field: 01:02:03.4 is ((1 * 60 +
        // 2) * 60 + 3) * 10 + 4 = 37234. Without the last part the tenths are 0, so time ==
        // 01:02:03 matches the first tenth of that second alone.
        t.number = ((h * 60 + m) * 60 + s) * 10 + (w.size() == 10 ? w[9] - '0' : 0);
        return t;
    }

    // "...", with \" \\ \n \r \t and \xHH.
    Token& string(Token& t) {
        size_t i = t.at + 1;
        while (i < s_.size() && s_[i] != '"') {
            if (s_[i] != '\\') {
                t.value += s_[i++];
                continue;
            }
            if (i + 1 >= s_.size()) break;
            const char e = s_[i + 1];
            // Exactly two hex digits are used, so \x414 is the octet 0x41 and then the character
            // 4. With fewer than two, x goes on to the table below, is not found there, and is
            // reported as an unknown escape.
            if (e == 'x' && i + 3 < s_.size() && hex_digit(s_[i + 2]) >= 0 &&
                hex_digit(s_[i + 3]) >= 0) {
                t.value += static_cast<char>(hex_digit(s_[i + 2]) * 16 + hex_digit(s_[i + 3]));
                i += 4;
                continue;
            }
            // The two strings run in parallel: the place of the letter in from is the place of its
            // octet in to. An n is found at 2, where to has the line feed. A new escape must be
            // added to both at the same place.
            const char* const from = "\"\\nrt";
            const char* const to = "\"\\\n\r\t";
            size_t k = 0;
            while (from[k] != '\0' && from[k] != e)
                ++k;
            if (from[k] == '\0') {
                // take() first, while t.at is still the opening quote; then t.at moves to the
                // backslash, so that the fault points to the escape and not to the start of the
                // string.
                take(t, i + 2 - t.at);
                t.at = i;
                return bad(t, "an unknown escape: \\\" \\\\ \\n \\r \\t or \\xHH");
            }
            t.value += to[k];
            i += 2;
        }
        if (i >= s_.size()) {
            take(t, s_.size() - t.at);
            return bad(t, "a string without its closing quote");
        }
        t.kind = Tok::kString;
        return take(t, i + 1 - t.at);
    }

    // Leaves at and text as they are, so a caller sets them first if the fault is to point
    // elsewhere.
    Token& bad(Token& t, const char* why) {
        t.kind = Tok::kBad;
        t.why = why;
        return t;
    }

    std::string_view s_;
    size_t at_ = 0;
};

// Thrown by the parser at the first fault and caught in Filter::compile(). at is an octet offset
// into the expression.
struct Fault {
    size_t at;
    std::string why;
};

// Each entry completes a message of the form "FIELD is ...". They are looked up by Type, so they
// must stand in the order of that enum.
constexpr auto kTypeWords = names::table<Type>({
    "true or false: use it bare, or compare it with 0 or 1",
    "a number",
    "a code: compare it with a number or a name in double quotes",
    "text: compare it with a string in double quotes",
    "octets: compare it with a string in double quotes, \\xHH for any octet",
    "a time of day: compare it with HH:MM:SS or HH:MM:SS.T",
    "a side: compare it with dte or dce",
    "a direction: compare it with snd or rcv",
});

}  // namespace

// Works with one token of lookahead in tok_. Each grammar method begins at its first token, leaves
// tok_ on the first one it did not use, and returns the index of the node it built. From loosest
// to tightest the levels are or, and, not, comparison.
class Parser {
   public:
    // Reads the first token already, so the constructor itself can throw a Fault; compile() has it
    // inside its try for that reason.
    Parser(std::string_view s, Filter& f) : lex_(s), f_(f) { advance(); }

    void parse() {
        // An empty or blank expression is no fault: the filter gets no nodes, and matches() then
        // accepts every record.
        if (tok_.kind == Tok::kEnd) return;
        expression();
        if (tok_.kind == Tok::kRParen) throw Fault{tok_.at, "a ')' without its '('"};
        if (tok_.kind != Tok::kEnd) expected("'&&', '||' or the end");
    }

   private:
    using Node = Filter::Node;
    using Op = Filter::Op;

    // The one place tokens are fetched. Bad tokens are thrown here, so the grammar methods need
    // not consider kBad.
    void advance() {
        tok_ = lex_.next();
        if (tok_.kind == Tok::kBad) throw Fault{tok_.at, tok_.why};
    }

    // Accepts the symbol or its word. The words are compared exactly, so AND is not an operator.
    bool is_op(const char* op, const char* word = nullptr) const {
        if (tok_.kind == Tok::kOp) return tok_.text == op;
        return word != nullptr && tok_.kind == Tok::kName && tok_.text == word;
    }

    [[noreturn]] void expected(const char* what) const {
        const std::string got =
            tok_.kind == Tok::kEnd ? "the end" : "'" + std::string(tok_.text) + "'";
        throw Fault{tok_.at, std::string("expected ") + what + ", not " + got};
    }

    // Bounds that keep the parser's and the evaluator's recursion shallow.
    static constexpr size_t kMaxNodes = 1000, kMaxDepth = 100;

    // Nodes refer to each other by index because the vector may move as it grows. Operands are
    // added before the node that joins them, so an index points backwards and the last node is the
    // root, on which matches() relies.
    size_t add(Node n) {
        if (f_.nodes_.size() == kMaxNodes) throw Fault{tok_.at, "more than 1000 terms"};
        f_.nodes_.push_back(std::move(n));
        return f_.nodes_.size() - 1;
    }

    size_t expression() { return chain<&Parser::conjunction>("||", "or", Op::kOr); }
    size_t conjunction() { return chain<&Parser::unary>("&&", "and", Op::kAnd); }

    // Terms joined by one operator, grouped from the left: a || b || c is (a || b) || c.
    template <size_t (Parser::*term)()>
    size_t chain(const char* op, const char* word, Op kind) {
        // The loop makes no deeper calls for a longer chain, so kMaxDepth does not limit it. The
        // tree does lean to the left, though, and eval() goes down one level per operator;
        // kMaxNodes bounds that.
        size_t left = (this->*term)();
        while (is_op(op, word)) {
            advance();
            Node n;
            n.op = kind;
            n.a = left;
            n.b = (this->*term)();
            left = add(std::move(n));
        }
        return left;
    }

    // Counts the nesting of unary(), through which both "not" and parentheses recurse, and undoes
    // the count on every way out. If the constructor throws, the destructor does not run, but that
    // Fault ends the parse and the count is not used again.
    struct Deeper {
        Deeper(size_t& depth, size_t at) : depth_(depth) {
            if (++depth_ > kMaxDepth) throw Fault{at, "nested more than 100 deep"};
        }
        ~Deeper() { --depth_; }
        size_t& depth_;
    };

    // "not" takes the next unary(), which is a whole comparison: not a == 1 and b == 2 reads as
    // (not (a == 1)) and (b == 2). Parentheses add no node of their own and hand on the index of
    // what they hold.
    size_t unary() {
        const Deeper deeper(depth_, tok_.at);
        if (is_op("!", "not")) {
            advance();
            Node n;
            n.op = Op::kNot;
            n.a = unary();
            return add(std::move(n));
        }
        if (tok_.kind == Tok::kLParen) {
            // Kept so that a missing ')' is reported at the '(' it belongs to and not at the end
            // of the expression.
            const size_t open = tok_.at;
            advance();
            if (tok_.kind == Tok::kEnd) throw Fault{open, "a '(' without its ')'"};
            const size_t inner = expression();
            if (tok_.kind == Tok::kEnd) throw Fault{open, "a '(' without its ')'"};
            if (tok_.kind != Tok::kRParen) expected("'&&', '||' or ')'");
            advance();
            return inner;
        }
        return comparison();
    }

    size_t comparison() {
        if (tok_.kind != Tok::kName) expected("a field name");
        Node n;
        n.field = find_field(tok_.text);
        if (n.field == nullptr) unknown_field();
        if (n.field->needs == Needs::kAnalysis) f_.needs_analysis_ = true;
        n.of_packet = of_packet(*n.field);
        advance();
        n.op = compare_op();
        // A bare field: compare_op() has found no comparison, and the current token is left for
        // the caller.
        if (n.op == Op::kTruth) return add(std::move(n));
        // The operator's place is saved before it is passed, because value() reports an unsuitable
        // operator there and an unsuitable value at the value.
        const size_t op_at = tok_.at;
        advance();
        value(n, op_at);
        advance();
        return add(std::move(n));
    }

    // The messages for a bare side or direction replace the spelling suggestion, since the word is
    // right and only the field and == are lacking.
    [[noreturn]] void unknown_field() const {
        std::string why = "no field '" + std::string(tok_.text) + "'";
        const std::string near = nearest_field(tok_.text);
        if (!near.empty()) why += "; did you mean '" + near + "'?";
        if (tok_.text == "dte" || tok_.text == "dce")
            why = "compare a side: side == " + std::string(tok_.text);
        if (tok_.text == "snd" || tok_.text == "rcv")
            why = "compare a direction: dir == " + std::string(tok_.text);
        throw Fault{tok_.at, why};
    }

    // Looks without consuming. Operators that compare nothing, such as && and ||, give kTruth too,
    // so that chain() finds them still in place.
    Op compare_op() const {
        if (tok_.kind == Tok::kName && tok_.text == "contains") return Op::kContains;
        if (tok_.kind != Tok::kOp) return Op::kTruth;
        const std::string_view t = tok_.text;
        return t == "=="   ? Op::kEq
               : t == "!=" ? Op::kNe
               : t == "<"  ? Op::kLt
               : t == "<=" ? Op::kLe
               : t == ">"  ? Op::kGt
               : t == ">=" ? Op::kGe
                           : Op::kTruth;
    }

    // The value compared with, checked against the field's type.
    void value(Node& n, size_t op_at) {
        // The operator is checked against the type before the value is looked at. In the switch a
        // value that suits returns, and every break leads to the general message at the end. What
        // gets through is what eval() relies on, so a new type or operator needs its rule here.
        const Type type = n.field->type;
        const std::string field = n.field->name;
        const bool equality = n.op == Op::kEq || n.op == Op::kNe;
        const bool text_like = type == Type::kText || type == Type::kOctets;
        if (tok_.kind == Tok::kEnd)
            throw Fault{tok_.at, "expected a value: " + field + " is " + kTypeWords[type]};
        if (n.op == Op::kContains && !text_like && type != Type::kCode)
            throw Fault{op_at,
                        "'contains' is for text and octets; " + field + " is " + kTypeWords[type]};
        if (text_like && !equality && n.op != Op::kContains)
            throw Fault{op_at, "text and octets take ==, != and contains"};
        if ((type == Type::kBool || type == Type::kSide || type == Type::kDir) && !equality)
            throw Fault{op_at, field + " takes == and !="};
        switch (tok_.kind) {
            case Tok::kNumber:
                if (type != Type::kNumber && type != Type::kCode && type != Type::kBool) break;
                if (n.op == Op::kContains) break;
                // A true-or-false field has the values 0 and 1, so comparing it with 2 is refused
                // instead of quietly not matching.
                if (type == Type::kBool && tok_.number != 0 && tok_.number != 1) break;
                n.number = tok_.number;
                return;
            case Tok::kString:
                if (!text_like && type != Type::kCode) break;
                // A code can be ordered by number, but its name cannot: x25.cause < 5 is accepted,
                // x25.cause < "..." is not.
                if (type == Type::kCode && !equality && n.op != Op::kContains)
                    throw Fault{op_at, "a name takes ==, != and contains"};
                n.text = tok_.value;
                n.as_text = true;
                return;
            case Tok::kTime:
                if (type != Type::kTime) break;
                n.number = tok_.number;
                return;
            case Tok::kName:
                if (type == Type::kSide &&
                    (same_text(tok_.text, "dte") || same_text(tok_.text, "dce"))) {
                    // Stored as the same index_of() number that the side field's getter gives, so
                    // eval() compares sides as plain numbers. Directions do likewise with
                    // direction_code().
                    n.number = static_cast<double>(
                        index_of(same_text(tok_.text, "dte") ? Side::kDte : Side::kDce));
                    return;
                }
                if (type == Type::kDir &&
                    (same_text(tok_.text, "snd") || same_text(tok_.text, "rcv"))) {
                    n.number = trace::direction_code(same_text(tok_.text, "rcv"));
                    return;
                }
                // A word that names no field was probably meant as a string, so the message shows
                // it quoted. A field's name gets the general message, as two fields cannot be
                // compared.
                if (find_field(tok_.text) == nullptr && text_like)
                    throw Fault{tok_.at, "a string goes in double quotes: \"" +
                                             std::string(tok_.text) + "\""};
                break;
            default:
                expected("a value");
        }
        throw Fault{tok_.at, field + " is " + kTypeWords[type]};
    }

    Lexer lex_;
    Filter& f_;
    Token tok_;
    size_t depth_ = 0;
};

// Returns null and fills in error on a fault; on success error is left untouched. Nodes built
// before the fault go with the discarded filter.
std::unique_ptr<Filter> Filter::compile(std::string_view expression, Error& error) {
    std::unique_ptr<Filter> f(new Filter);
    try {
        Parser(expression, *f).parse();
    } catch (const Fault& fault) {
        error.position = fault.at;
        error.reason = fault.why;
        return nullptr;
    }
    return f;
}

Filter::~Filter() = default;

namespace {

// Tries each start in turn. An empty needle is found in any text, the empty one included. With
// fold, ASCII letters match in either case.
bool contains(std::string_view hay, std::string_view needle, bool fold) {
    if (needle.size() > hay.size()) return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() &&
               (fold ? lower(hay[i + k]) == lower(needle[k]) : hay[i + k] == needle[k]))
            ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

int order(double a, double b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

// Evaluates node i for one record. An absent field makes its comparison false whatever the
// operator, so on a record without a packet x25.lcn != 5 is false, while not x25.lcn == 5 is true.
bool Filter::eval(size_t i, const Record& r) const {
    const Node& n = nodes_[i];
    switch (n.op) {
        case Op::kAnd:
            return eval(n.a, r) && eval(n.b, r);
        case Op::kOr:
            return eval(n.a, r) || eval(n.b, r);
        case Op::kNot:
            return !eval(n.a, r);
        case Op::kTruth:  // an event is a bit of the result
            // Tests the event's bit directly, which saves the getter call. Compared with 0 or 1,
            // an event goes the ordinary way through its getter.
            if (n.field->link_event != 0)
                return (r.result().link_events & n.field->link_event) != 0;
            if (n.field->packet_event != 0)
                return (r.result().packet_events & n.field->packet_event) != 0;
            break;
        default:
            break;
    }
    // Decided once here from the flag the parser set, before any getter is called.
    if (n.of_packet && !r.has_packet()) return false;
    const Value v = n.field->get(r);
    if (!v.present) return false;
    // Bare, a true-or-false field asks for its value, any other field for its presence: x25.lcn
    // alone is true for channel 0 as well.
    if (n.op == Op::kTruth) return n.field->type != Type::kBool || v.number != 0;
    int c = 0;
    if (n.as_text) {
        // Names and text ignore case; octets are compared exactly.
        const bool octets = n.field->type == Type::kOctets;
        const std::string_view have =
            octets ? std::string_view(reinterpret_cast<const char*>(v.octets.data), v.octets.size)
                   : v.text;
        // Without a name there is nothing to compare, so such a code matches neither == nor !=
        // with a string. It can still be compared by number.
        if (n.field->type == Type::kCode && v.text.empty()) return false;  // a code no table names
        if (n.op == Op::kContains) return contains(have, n.text, !octets);
        const bool same = octets ? have == n.text : same_text(have, n.text);
        return n.op == Op::kEq ? same : !same;
    }
    // From here on everything is a number: times as tenths, sides and directions as their codes,
    // flags as 0 or 1. The parser lets contains through with a string only, so that operator has
    // been dealt with above.
    c = order(v.number, n.number);
    switch (n.op) {
        case Op::kEq:
            return c == 0;
        case Op::kNe:
            return c != 0;
        case Op::kLt:
            return c < 0;
        case Op::kLe:
            return c <= 0;
        case Op::kGt:
            return c > 0;
        case Op::kGe:
            return c >= 0;
        default:
            return false;
    }
}

// The dot is part of the prefix, so the plain field x25 is not included; its own getter answers
// whether there is a packet.
bool of_packet(const FieldDef& field) {
    return std::string_view(field.name).starts_with("x25.");
}

// Tells whether the expression names the field anywhere, even where evaluation may skip it. Nodes
// for and, or and not have no field, hence the null test.
bool Filter::reads(std::string_view field) const {
    for (const Node& n : nodes_) {
        if (n.field != nullptr && field == n.field->name) return true;
    }
    return false;
}

// The root is the last node added. The test for no nodes must come first, as size() - 1 would wrap
// around.
bool Filter::matches(const Record& r) const {
    return nodes_.empty() || eval(nodes_.size() - 1, r);
}

// Builds two lines, each indented by two: the expression, and a caret under the character at
// position. A position at or past the end puts the caret just behind the last character, where
// faults about a missing value point.
std::string caret(std::string_view expression, size_t position) {
    std::string s = "  ";
    for (const char c : expression) {
        const auto u = static_cast<unsigned char>(c);
        // Control octets, tabs and line feeds among them, become one dot each, so that the text
        // stays on one line and the columns still agree with the caret's.
        s += u < 0x20 || u == 0x7F ? '.' : c;
    }
    s += "\n  ";
    // One column per character: the continuation octets of UTF-8 take none.
    for (size_t i = 0; i < position && i < expression.size(); ++i) {
        if ((static_cast<unsigned char>(expression[i]) & 0xC0) != 0x80) s += ' ';
    }
    s += "^\n";
    return s;
}

}  // namespace filter
