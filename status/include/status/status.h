/*
 * Status codes shared by every library and both deliverables.
 *
 * A status_t is a 16-bit code: 0 is success, everything else a failure, warning or
 * information code with a fixed catalogue text and a class derived from its range.
 * This header also declares the internal-error recorder, the errno mapping and the
 * catalogue printers. It is not a general error-reporting framework: user-facing messages
 * are written by the callers through the log.
 */
#ifndef VELORIN_STATUS_STATUS_H
#define VELORIN_STATUS_STATUS_H

#include <stdbool.h>
#include <stdint.h>

/* Gives the libraries one vocabulary of 16-bit result codes and the calls that interpret them. A
   function returns a status_t, and its caller compares it with 0, then passes it to
   get_error_string for the text or to get_errtyp for the class. Internal errors go through
   set_error, which hands the same code back after updating a shared stack and count. Report before
   resetting: print_errors reads the stack that clear_errors empties, while print_error_count reads
   and then resets the separate count. After 20 errors at log level 0 the stack holds 15 and the
   count is 20. */
#define STATUS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The unsigned 16-bit type bounds the code space at 65535. Enumerators are plain ints in C, so
   storing one here narrows it without a check, and a negative value wraps: -1 becomes 65535, which
   the class ranges treat as information rather than as a failure. A switch on a status_t also gets
   no compiler warning for an unhandled enumerator, because the type is not the enum itself. */
typedef uint16_t status_t;

/* Every catalogued code by name. Other code may name a code by its number as well; the
 * numbers are fixed and never reused. */
enum status_code {
    /* Success and internal errors (class 0 and 1) */
    STATUS_OK                                                     = 0,
    /* Codes 1 to 18 fill the internal class completely. The next number, 19, already falls in the
       system range, so another internal code cannot simply be appended here without moving the
       class boundary as well. Compare 221 and 244, which also report an end of input but belong to
       the user class. */
    STATUS_INTERNAL_EOF_REACHED                                   = 1,
    STATUS_INTERNAL_PTR                                           = 2,
    STATUS_INTERNAL_MEM                                           = 3,
    STATUS_INTERNAL_VAL                                           = 4,
    STATUS_INTERNAL_BUFF                                          = 5,
    STATUS_INTERNAL_INVALID_QUEUE_DELETION                        = 6,
    STATUS_INTERNAL_WRONG_INIT_SEQUENCE                           = 7,
    STATUS_INTERNAL_QUEUE_NODE_NOT_HEADER                         = 8,
    STATUS_INTERNAL_QUEUE_NODE_NOT_DATA                           = 9,
    STATUS_INTERNAL_INVALID_QUEUE_HEADER                          = 10,
    STATUS_INTERNAL_ENTRY_ALREADY_QUEUED                          = 11,
    STATUS_INTERNAL_TOO_MANY_ENTRIES                              = 12,
    STATUS_INTERNAL_LIBXML2_OPERATION_FAILED                      = 13,
    STATUS_INTERNAL_RWLOCK                                        = 14,
    STATUS_INTERNAL_MUTEX                                         = 15,
    STATUS_INTERNAL_HEAP_CHECK                                    = 16,
    STATUS_INTERNAL_SPIN_LOCK                                     = 17,
    /* The upper edge of the internal class. Numbers 19 to 99 have no name here, yet get_errtyp
       still puts them in the system class because it looks at the range and not at whether a code
       exists. */
    STATUS_INTERNAL_GENERAL                                       = 18,

    /* System errors (class 2) */
    STATUS_SYS_CANNOT_OPEN_FILE                                   = 100,
    /* File failures are split by the step that failed, so a caller can tell an open, read, write
       or close problem apart from the code alone, without keeping errno. */
    STATUS_SYS_CANNOT_READ_FILE                                   = 101,
    STATUS_SYS_CANNOT_CLOSE_FILE                                  = 102,
    STATUS_SYS_CANNOT_WRITE_FILE                                  = 103,
    STATUS_SYS_CANNOT_CHANGE_DIRECTORY                            = 104,
    STATUS_SYS_CANNOT_STAT_FILE                                   = 105,
    /* This is the system-class overflow code; STATUS_BUFFER_OVERFLOW (247) is the user-class one.
       They are different numbers, so a caller that compares against one does not catch the other. */
    STATUS_SYS_BUFFER_OVERFLOW_ERROR                              = 106,
    STATUS_SYS_CANNOT_DELETE_FILE                                 = 107,
    STATUS_SYS_CANNOT_ACCESS_FILE                                 = 108,
    STATUS_SYS_DB_CONNECT_FAILED                                  = 109,
    /* Distinct from STATUS_ENTRY_EXISTS (223): this one yields class 2, that one class 3. Code
       that treats an existing entry as harmless must test for the number its callee really
       returns. */
    STATUS_SYS_DB_ENTRY_EXISTS                                    = 110,
    /* The database counterpart of STATUS_NOT_FOUND (225). A lookup that passes this code up
       unchanged will not match a caller's test for 225. */
    STATUS_SYS_DB_NOT_FOUND                                       = 111,
    STATUS_SYS_DB_QUERY_FAILED                                    = 112,
    STATUS_SYS_DB_DELETE_FAILED                                   = 113,
    /* Codes 114 and 115 sit between the database codes, which run 109 to 113 and then 116 to 118.
       A numeric range test from 109 to 118 would therefore also catch these two. */
    STATUS_SYS_WRONG_CHECKSUM                                     = 114,
    STATUS_SYS_WRONG_TAG_TYPE                                     = 115,
    STATUS_SYS_DB_READ_FAILED                                     = 116,
    STATUS_SYS_DB_WRITE_FAILED                                    = 117,
    STATUS_SYS_DB_INIT_FAILED                                     = 118,
    STATUS_SYS_BEEP_INIT_FAILED                                   = 119,
    STATUS_SYS_BEEP_INIT_NC_FAILED                                = 120,
    STATUS_SYS_XML_READER_INTERNAL                                = 121,
    STATUS_SYS_OPEN_DIRECTORY_FAILED                              = 122,
    /* The last code of the system class. The number after it, 124, is classed as a user error
       although the named user codes start at 200, so a system code added at 124 would get the
       wrong class unless the boundary moved too. */
    STATUS_SYS_READ_DIRECTORY_FAILED                              = 123,

    /* User and protocol errors (class 3) */
    STATUS_NO_CONFIG_FILE                                     = 200,
    STATUS_NO_SOURCE_FILE                                     = 201,
    STATUS_POST_READ_INPUT                                    = 202,
    STATUS_BAD_DRIVE                                          = 203,
    STATUS_BAD_PATH                                           = 204,
    STATUS_BAD_FILENAME                                       = 205,
    STATUS_DUPLICATE_VALUE_PAIR                               = 206,
    STATUS_PAGE_NOT_HANDLED                                   = 207,
    STATUS_PAGE_ACCESS_DENIED                                 = 208,
    STATUS_MISSING_FORM_PARAMS                                = 209,
    STATUS_INVALID_FORM_STATE                                 = 210,
    STATUS_DUPLICATE_NAMESPACE                                = 211,
    /* The XML reader codes run from 212 to 221, with 214 among them under a name that lacks the
       reader prefix. Searching by prefix therefore misses one number of the run. */
    STATUS_XML_READER_START_FAILED                            = 212,
    STATUS_XML_READER_READ_FAILED                             = 213,
    STATUS_WRONG_XML_NODE_TYPE                                = 214,
    STATUS_XML_READER_NULL_NAME                               = 215,
    STATUS_XML_READER_NULL_VALUE                              = 216,
    STATUS_XML_READER_WRONG_NAME                              = 217,
    STATUS_XML_READER_WRONG_VALUE                             = 218,
    STATUS_XML_READER_WRONG_ELEMENT                           = 219,
    STATUS_XML_READER_EXTRA_NODES                             = 220,
    /* One of three end-of-input codes, next to 1 and 244. A read loop that stops on end of input
       must compare with the code of the layer it calls, since the other two would look like
       ordinary failures. */
    STATUS_XML_READER_EOF                                     = 221,
    STATUS_WRONG_LENGTH                                       = 222,
    STATUS_ENTRY_EXISTS                                       = 223,
    STATUS_DUPLICATE_ENTRY                                    = 224,
    /* The general not-found code. Narrower ones exist for particular things, such as 236 for a
       module, 250 for a definition and 307 for a configuration, so a test for 225 alone does not
       cover every failed lookup. */
    STATUS_NOT_FOUND                                          = 225,
    STATUS_MISSING_FILE                                       = 226,
    STATUS_UNKNOWN_PARAMETER                                  = 227,
    STATUS_INVALID_NAME                                       = 228,
    /* STATUS_UNKNOWN_NAMESPACE_266 carries the same base name under another number. The two never
       compare equal, so a check meant to cover both must name both. */
    STATUS_UNKNOWN_NAMESPACE                                  = 229,
    /* Paired with STATUS_WRONG_NAMESPACE_276 in the same way: same base name, separate number,
       same user class. */
    STATUS_WRONG_NAMESPACE                                    = 230,
    /* Its namesake is STATUS_WRONG_DATA_TYPE_285. Changing which of the two a function returns
       changes what its callers can match, even though get_errtyp gives 3 for both. */
    STATUS_WRONG_DATA_TYPE                                    = 231,
    STATUS_WRONG_VALUE                                        = 232,
    STATUS_MISSING_PARAMETER                                  = 233,
    STATUS_EXTRA_PARAMETER                                    = 234,
    STATUS_EMPTY_VALUE                                        = 235,
    STATUS_MODULE_NOT_FOUND                                   = 236,
    STATUS_MAX_LENGTH_EXCEEDED                                = 237,
    STATUS_INVALID_TOKEN                                      = 238,
    STATUS_UNENDED_QUOTED_STRING                              = 239,
    STATUS_READ_FAILED                                        = 240,
    /* Number failures are separated by notation: 241 is the general code, 242 is for hexadecimal
       and 243 for real numbers. Code that handles a malformed number of any notation has to accept
       all three. */
    STATUS_INVALID_NUMBER                                     = 241,
    STATUS_INVALID_HEX_NUMBER                                 = 242,
    STATUS_INVALID_REAL_NUMBER                                = 243,
    STATUS_EOF_REACHED                                        = 244,
    STATUS_WRONG_TOKEN_TYPE                                   = 245,
    STATUS_WRONG_TOKEN_VALUE                                  = 246,
    /* User-class overflow, as opposed to the system-class 106. The choice between them decides
       whether get_errtyp reports 3 or 2. */
    STATUS_BUFFER_OVERFLOW                                    = 247,
    STATUS_INVALID_RANGE                                      = 248,
    STATUS_OVERLAPPING_RANGE                                  = 249,
    STATUS_DEFINITION_NOT_FOUND                               = 250,
    STATUS_DEFINITION_SEGMENT_NOT_FOUND                       = 251,
    STATUS_TYPE_NOT_ALLOWED_IN_INDEX                          = 252,
    STATUS_INDEX_TYPE_NOT_FOUND                               = 253,
    STATUS_TYPE_NOT_MDATA                                     = 254,
    STATUS_META_DATA_NOT_ALLOWED                              = 255,
    /* From here on a code no longer fits in 8 bits. Stored in a uint8_t, 256 becomes 0 and reads
       as STATUS_OK, and a POSIX exit status keeps the low 8 bits as well, so exit(256) is seen by
       the parent as success. Keep codes in a status_t, and turn them into a simple pass or fail
       value before using them as an exit status. */
    STATUS_TOP_NOT_FOUND                                      = 256,
    STATUS_RESOURCE_IN_USE                                    = 257,
    STATUS_INVALID_VALUE                                      = 258,
    STATUS_TOO_BIG                                            = 259,
    /* Codes 260 to 262 describe attributes as missing, bad or unexpected, and 263 to 265 repeat
       the same three cases in the same order for elements. An attribute code plus 3 is thus the
       matching element code: 261 + 3 = 264. */
    STATUS_MISSING_ATTRIBUTE                                  = 260,
    STATUS_BAD_ATTRIBUTE                                      = 261,
    STATUS_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE                    = 262,
    STATUS_MISSING_ELEMENT                                    = 263,
    STATUS_BAD_ELEMENT                                        = 264,
    STATUS_UNKNOWN_OR_UNEXPECTED_ELEMENT                      = 265,
    /* The numeric suffix is the code's own value. C enumerators share one scope, so a second
       STATUS_UNKNOWN_NAMESPACE would not compile; the suffix keeps 229 and 266 both nameable. */
    STATUS_UNKNOWN_NAMESPACE_266                              = 266,
    STATUS_ACCESS_DENIED                                      = 267,
    STATUS_LOCK_DENIED                                        = 268,
    STATUS_RESOURCE_DENIED                                    = 269,
    STATUS_ROLLBACK_FAILED                                    = 270,
    /* Close in name to 223 and 110, but a number of its own, so a handler for existing entries
       does not see this one unless it lists it. */
    STATUS_DATA_EXISTS                                        = 271,
    STATUS_DATA_MISSING                                       = 272,
    STATUS_OPERATION_NOT_SUPPORTED                            = 273,
    /* Also the fallback of errno_to_status, so 274 can mean no more than that errno held a value
       the mapping does not know. It lies in the user range, which means a failed system call can
       come back as class 3. Call errno_to_status straight after the failing call, since a library
       call in between may overwrite errno. */
    STATUS_OPERATION_FAILED                                   = 274,
    STATUS_PARTIAL_OPERATION                                  = 275,
    /* The suffix separates this code from 230, as with 266 and 229. */
    STATUS_WRONG_NAMESPACE_276                                = 276,
    STATUS_WRONG_NODE_DEPTH                                   = 277,
    STATUS_WRONG_OWNER                                        = 278,
    STATUS_WRONG_ELEMENT                                      = 279,
    STATUS_WRONG_ORDER                                        = 280,
    STATUS_EXTRA_NODE                                         = 281,
    STATUS_WRONG_NODE_TYPE                                    = 282,
    STATUS_EXPECTING_COMPLEX_NODE_TYPE                        = 283,
    STATUS_EXPECTING_STRING_NODE_TYPE                         = 284,
    /* The suffix separates this code from 231. The neighbouring 286 concerns the value rather than
       the type, so the two should not be merged in a handler that reports the cause. */
    STATUS_WRONG_DATA_TYPE_285                                = 285,
    STATUS_WRONG_DATA_VALUE                                   = 286,
    STATUS_INVALID_NUMBER_LENGTH                              = 287,
    STATUS_VALUE_NOT_IN_RANGE                                 = 288,
    STATUS_WRONG_NUMBER_TYPE                                  = 289,
    STATUS_INVALID_ENUM_VALUE                                 = 290,
    STATUS_VALUE_NOT_IN_SET                                   = 291,
    STATUS_EXTRA_LIST_STRING_FOUND                            = 292,
    STATUS_UNKNOWN_OBJECT                                     = 293,
    STATUS_EXTRA_PARAMETER_INSTANCE                           = 294,
    STATUS_EXTRA_CASE_IN_CHOICE                               = 295,
    STATUS_MISSING_MANDATORY_CHOICE                           = 296,
    STATUS_WRONG_CONFIG_STATE                                 = 297,
    STATUS_UNKNOWN_APPLICATION                                = 298,
    STATUS_UNKNOWN_DATA_TYPE                                  = 299,
    STATUS_ACCESS_CONTROL_VIOLATION                           = 300,
    STATUS_CONFIG_LOCKED                                      = 301,
    /* The suffix separates this code from 297. The lock code 301 lies between them, so a range
       test from 297 to 302 would mix locking and other conditions with the two state codes. */
    STATUS_WRONG_CONFIG_STATE_302                             = 302,
    STATUS_MAX_ACCESS_EXCEEDED                                = 303,
    STATUS_WRONG_INDEX_TYPE                                   = 304,
    STATUS_WRONG_INSTANCE_TYPE                                = 305,
    STATUS_MISSING_INDEX_COMPONENT                            = 306,
    STATUS_CONFIG_NOT_FOUND                                   = 307,
    STATUS_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND                   = 308,
    STATUS_REQUIRED_ATTRIBUTE_NOT_FOUND                       = 309,
    STATUS_REQUIRED_VALUE_INSTANCE_NOT_FOUND                  = 310,
    STATUS_EXTRA_VALUE_INSTANCE_S_FOUND                       = 311,
    STATUS_TARGET_IS_READ_ONLY                                = 312,
    STATUS_INVALID_PATTERN                                    = 313,
    STATUS_WRONG_VERSION                                      = 314,
    STATUS_CONNECT_FAILED                                     = 315,
    STATUS_UNKNOWN_HOST                                       = 316,
    STATUS_SESSION_FAILED                                     = 317,
    STATUS_AUTHENTICATION_FAILED                              = 318,
    STATUS_END_OF_COMMENT_NOT_FOUND                           = 319,
    STATUS_INVALID_STRING_CONCATENATION                       = 320,
    STATUS_IMPORT_NOT_FOUND                                   = 321,
    STATUS_MISSING_TYPE_SUB_SECTION                           = 322,
    STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE              = 323,
    STATUS_SPECIFIED_REFINEMENT_NOT_ALLOWED                   = 324,
    STATUS_DEFINITION_LOOP_DETECTED                           = 325,
    STATUS_DEFAULT_CASE_MANDATORY                             = 326,
    STATUS_IMPORT_LOOP                                        = 327,
    STATUS_INCLUDE_LOOP                                       = 328,
    STATUS_EXPECTING_MODULE                                   = 329,
    STATUS_EXPECTING_SUBMODULE                                = 330,
    STATUS_UNDEFINED_PREFIX                                   = 331,
    STATUS_IMPORTED_MODULE_HAS_ERRORS                         = 332,
    STATUS_PATTERN_MATCH_FAILED                               = 333,
    STATUS_INVALID_DATA_TYPE_CHANGE                           = 334,
    STATUS_MANDATORY_OBJECT_NOT_ALLOWED                       = 335,
    STATUS_UNIQUE_STMT_TEST_FAILED                            = 336,
    STATUS_MAX_ELEMENTS_EXCEEDED                              = 337,
    STATUS_MIN_ELEMENTS_NOT_REACHED                           = 338,
    STATUS_MUST_STMT_TEST_FAILED                              = 339,
    STATUS_DATA_RESTRICTION_VIOLATION                         = 340,
    STATUS_MISSING_INSTANCE_FOR_INSERT_OPERATION              = 341,
    STATUS_OBJECT_NOT_CONFIG                                  = 342,
    STATUS_INVALID_CONDITIONAL_OBJECT                         = 343,
    /* An obsolete definition gets a user-class error here, while a deprecated one gets the warning
       1027. Callers that let class 4 pass will therefore accept the second and stop on the first. */
    STATUS_USING_OBSOLETE_DEFINITION                          = 344,
    STATUS_INVALID_AUGMENT_TARGET                             = 345,
    STATUS_DUPLICATE_REFINE_SUB_CLAUSE                        = 346,
    STATUS_INVALID_DEVIATE_SUB_CLAUSE                         = 347,
    STATUS_INVALID_XPATH_EXPRESSION_SYNTAX                    = 348,
    STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX                 = 349,
    STATUS_REQUIRE_INSTANCE_TEST_FAILED                       = 350,
    STATUS_KEY_OR_SELECT_ATTRIBUTE_NOT_ALLOWED                = 351,
    STATUS_INVALID_UNIQUE_STMT_NODE                           = 352,
    /* A duplicate import has an error code here and warning codes at 1011 and 1012; a duplicate
       include likewise has 354 as an error and 1018 as a warning. Which one is returned decides
       whether a caller filtering by class treats the duplicate as fatal. */
    STATUS_INVALID_DUPLICATE_IMPORT_STMT                      = 353,
    STATUS_INVALID_DUPLICATE_INCLUDE_STMT                     = 354,
    STATUS_AMBIGUOUS_COMMAND                                  = 355,
    STATUS_UNKNOWN_MODULE                                     = 356,
    STATUS_UNKNOWN_VERSION                                    = 357,
    STATUS_VALUE_NOT_SUPPORTED                                = 358,
    STATUS_LEAFREF_PATH_LOOP                                  = 359,
    STATUS_VARIABLE_NOT_FOUND                                 = 360,
    STATUS_VARIABLE_IS_READ_ONLY                              = 361,
    /* Decimal64 overflow has two codes: 362 names the base number and 363 the fraction precision.
       Keeping them apart lets a message say which part of the value did not fit. */
    STATUS_DECIMAL64_BASE_NUMBER_OVERFLOW                     = 362,
    STATUS_DECIMAL64_FRACTION_PRECISION_OVERFLOW              = 363,
    STATUS_WHEN_STMT_TESTED_FALSE                             = 364,
    STATUS_NO_MATCHES_FOUND                                   = 365,
    STATUS_MISSING_REFINE_TARGET                              = 366,
    STATUS_CANDIDATE_NEEDS_DISCARD                            = 367,
    /* A timeout is classed by its number, so get_errtyp gives 3, not the system class 2. Retry
       logic should test for this code itself and not rely on the class. */
    STATUS_TIMEOUT_OCCURRED                                   = 368,
    STATUS_MULTIPLE_MODULE_REVISIONS_EXIST                    = 369,
    STATUS_XPATH_RESULT_NOT_A_NODESET                         = 370,
    /* An empty node set is a different result from 370, where the result is not a node set at all.
       For must and when expressions there is also a warning, 1029, for an empty result. */
    STATUS_XPATH_NODE_SET_RESULT_IS_EMPTY                     = 371,
    STATUS_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK                = 372,
    STATUS_CONFIRMED_COMMIT_PENDING                           = 373,
    STATUS_CANNOT_DIRECTLY_LOAD_A_SUBMODULE                   = 374,
    STATUS_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT                 = 375,
    STATUS_CANNOT_WRITE_TO_THIS_CONFIGURATION_DIRECTLY        = 376,
    STATUS_YANG_FILE_MISSING_RIGHT_BRACE                      = 377,
    STATUS_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED       = 378,
    STATUS_BASE_1_1_PROTOCOL_NOT_ENABLED                      = 379,
    STATUS_PERSISTENT_CONFIRMED_COMMIT_NOT_ACTIVE             = 380,
    STATUS_MULTIPLE_MATCHES_FOUND                             = 381,
    STATUS_NO_SCHEMA_DEFAULT_FOR_THIS_NODE                    = 382,
    STATUS_EXPECTED_KEY_LEAF_IN_LIST                          = 383,
    STATUS_TOP_LEVEL_MANDATORY_OBJECTS_ARE_NOT_ALLOWED        = 384,
    STATUS_UNKNOWN_RESOURCE                                   = 385,
    STATUS_UNENDED_CONFIG_LINE_BLOCK                          = 386,
    /* Number 387 is skipped just before this entry. Since each entry has an explicit value, the
       gap shifts nothing, but a loop over the range must cope with a number that has no name; it
       still gets class 3. */
    STATUS_UNKNOWN_RESOURCE_INSTANCE                          = 388,
    STATUS_INPUT_DATA_NOT_EXPECTED                            = 389,
    STATUS_METHOD_NOT_ALLOWED                                 = 390,
    STATUS_QUERY_PARAMETER_NOT_ALLOWED_FOR_METHOD             = 391,
    STATUS_EDIT_PRE_CONDITION_FAILED                          = 392,
    STATUS_HEADER_NOT_ALLOWED                                 = 393,
    STATUS_RUNNING_CONFIG_HAS_VALIDATION_ERRORS               = 394,
    STATUS_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE             = 395,
    STATUS_MODULE_IS_IMPORTED_BY_OTHER_MODULES                = 396,
    STATUS_RESTRICTED_MODULE_CANNOT_BE_UNLOADED               = 397,
    /* Number 398 is skipped here, the second gap in the user codes. This code names an I/O call,
       yet its range makes it class 3 as well. */
    STATUS_IO_SELECT_CALL_FAILED                              = 399,
    STATUS_SESSION_DROPPED                                    = 400,
    STATUS_MEDIA_TYPE_NOT_IN_RANGE                            = 401,
    STATUS_NOT_ACCEPTABLE                                     = 402,
    STATUS_UNPROCESSABLE_DATA                                 = 403,
    STATUS_UNKNOWN_QUERY_PARAMETER                            = 404,
    STATUS_MISSING_ACCEPT_HEADER                              = 405,
    STATUS_PASSWORD_IS_TOO_SHORT                              = 406,
    STATUS_MISSING_INPUT_DATA                                 = 407,
    STATUS_VALUE_DISABLED_BY_IF_FEATURE_STMT                  = 408,
    STATUS_WHEN_STMT_NOT_ALLOWED_ON_KEY_LEAF                  = 409,
    STATUS_IF_FEATURE_STMT_NOT_ALLOWED_ON_KEY_LEAF            = 410,
    STATUS_INVALID_XML_RESPONSE_WOULD_BE_RETURNED             = 411,
    STATUS_JSON_ENCODING_NOT_YET_SUPPORTED                    = 412,
    STATUS_MISSING_DATA_DEFINITION_STATEMENT                  = 413,
    STATUS_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE            = 414,
    STATUS_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING    = 415,
    /* The error form of a condition that also exists as warning 1024. Both have the same base
       name, so the WARN part is what tells a reader which class the caller will see. */
    STATUS_INVALID_STATUS_FOR_CHILD_NODE                      = 416,
    STATUS_CONFIGURATION_TEMPLATE_NOT_FOUND                   = 417,
    STATUS_PROGRAM_IS_SHUTTING_DOWN                           = 418,
    STATUS_NOTIFICATIONS_ARE_NOT_ENABLED                      = 419,
    STATUS_MAINTENANCE_MODE_ACTIVE                            = 420,
    STATUS_DSCP_UNAVAILABLE                                   = 421,
    STATUS_ENCODING_UNSUPPORTED                               = 422,
    STATUS_FILTER_UNAVAILABLE                                 = 423,
    STATUS_FILTER_UNSUPPORTED                                 = 424,
    STATUS_INSUFFICIENT_RESOURCES                             = 425,
    STATUS_NO_SUCH_SUBSCRIPTION                               = 426,
    STATUS_REPLAY_UNSUPPORTED                                 = 427,
    STATUS_STREAM_UNAVAILABLE                                 = 428,
    STATUS_CANNOT_EXCLUDE_CHANGES                             = 429,
    STATUS_DATASTORE_NOT_SUBSCRIBABLE                         = 430,
    /* Separate from STATUS_NO_SUCH_SUBSCRIPTION (426), so code reacting to a missing subscription
       has to consider both numbers. */
    STATUS_NO_SUCH_SUBSCRIPTION_RESYNCH                       = 431,
    STATUS_ON_CHANGE_UNSUPPORTED                              = 432,
    STATUS_ON_CHANGE_SYNCH_UNSUPPORTED                        = 433,
    STATUS_PERIOD_UNSUPPORTED                                 = 434,
    STATUS_UPDATE_TOO_BIG                                     = 435,
    STATUS_SYNC_TOO_BIG                                       = 436,
    STATUS_UNCHANGING_SELECTION                               = 437,
    STATUS_NESTED_EDIT_OPERATION_NOT_SUPPORTED                = 438,
    /* The top of the user class. The next number, 440, is already a warning by range, so a new
       user code placed there would be reported as class 4 and could be let through as harmless.
       The unnamed numbers 440 to 999 behave the same way: get_errtyp(500) gives 4. */
    STATUS_MALFORMED_RPC_REQUEST_RECEIVED                     = 439,

    /* Warnings (class 4) */
    STATUS_WARN_DUPLICATE_SOURCE                                  = 1000,
    /* Accepted by is_yang_warning although its neighbours are not: 1000 and 1002 to 1008 give
       false. Being in the warning class is therefore not enough for that test. */
    STATUS_WARN_INCLUDE_FILE_NOT_FOUND                            = 1001,
    STATUS_WARN_INVALID_COMMAND_LINE_VALUE                        = 1002,
    STATUS_WARN_INVALID_COMMAND_LINE_OPTION                       = 1003,
    STATUS_WARN_COMMAND_LINE_OPTION_UNKNOWN                       = 1004,
    STATUS_WARN_INVALID_COMMAND_LINE_SYNTAX                       = 1005,
    STATUS_WARN_MISSING_COMMAND_LINE_VALUE                        = 1006,
    STATUS_WARN_INVALID_FORM_INPUT                                = 1007,
    STATUS_WARN_INVALID_FORM                                      = 1008,
    STATUS_WARN_NO_INSTANCE_FOUND                                 = 1009,
    /* The one number between 1009 and 1011 that is_yang_warning rejects. Replacing its test by a
       single range from 1009 to 1058 would wrongly let this session event in. */
    STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER                     = 1010,
    /* Start of the unbroken run, up to 1058, that is_yang_warning accepts. A warning inserted in
       this block must respect that run, because membership is decided by number. */
    STATUS_WARN_DUPLICATE_IMPORT                                  = 1011,
    STATUS_WARN_DUPLICATE_IMPORT_WITH_DIFFERENT_PREFIX_VALUE      = 1012,
    STATUS_WARN_LOCAL_TYPEDEF_NOT_USED                            = 1013,
    STATUS_WARN_LOCAL_GROUPING_NOT_USED                           = 1014,
    STATUS_WARN_IMPORT_NOT_USED                                   = 1015,
    STATUS_WARN_DUPLICATE_UNIQUE_STMT_ARGUMENT                    = 1016,
    STATUS_WARN_STATEMENT_IGNORED                                 = 1017,
    STATUS_WARN_DUPLICATE_INCLUDE                                 = 1018,
    STATUS_WARN_INCLUDE_NOT_USED                                  = 1019,
    STATUS_WARN_REVISION_DATE_BEFORE_1970                         = 1020,
    STATUS_WARN_REVISION_DATE_IN_THE_FUTURE                       = 1021,
    STATUS_WARN_ENUM_VALUE_ORDER                                  = 1022,
    STATUS_WARN_BIT_POSITION_ORDER                                = 1023,
    /* A multiple of 256, so its low 8 bits are zero: cut down to one byte, 1024 turns into 0 and
       looks like success. */
    STATUS_WARN_INVALID_STATUS_FOR_CHILD_NODE                     = 1024,
    STATUS_WARN_DUPLICATE_AUGMENT_SIBLING                         = 1025,
    STATUS_WARN_DUPLICATE_IF_FEATURE_STATEMENT                    = 1026,
    STATUS_WARN_USING_DEPRECATED_DEFINITION                       = 1027,
    STATUS_WARN_XPATH_OBJECT_PREDICATE_CHECK_LIMIT_REACHED        = 1028,
    STATUS_WARN_EMPTY_XPATH_RESULT_IN_MUST_OR_WHEN_EXPR           = 1029,
    STATUS_WARN_NO_ANCESTOR_NODE_AVAILABLE                        = 1030,
    STATUS_WARN_NO_PARENT_NODE_AVAILABLE                          = 1031,
    STATUS_WARN_NO_CHILD_NODE_AVAILABLE                           = 1032,
    STATUS_WARN_NO_DESCENDANT_NODE_AVAILABLE                      = 1033,
    STATUS_WARN_NO_NODES_AVAILABLE                                = 1034,
    STATUS_WARN_BAD_REVISION_STMT_ORDER                           = 1035,
    STATUS_WARN_DUPLICATE_PREFIX                                  = 1036,
    STATUS_WARN_IDENTIFIER_LENGTH_EXCEEDED                        = 1037,
    STATUS_WARN_DISPLAY_LINE_LENGTH_EXCEEDED                      = 1038,
    STATUS_WARN_RECEIVED_UNKNOWN_CAPABILITY                       = 1039,
    STATUS_WARN_INVALID_MODULE_CAPABILITY_URI                     = 1040,
    STATUS_WARN_UNKNOWN_CHILD_NODE_USING_ANYXML                   = 1041,
    STATUS_WARN_INVALID_VALUE_USED_FOR_PARM                       = 1042,
    STATUS_WARN_CHANGING_OBJECT_TYPE_TO_STRING                    = 1043,
    STATUS_WARN_USING_A_RESERVED_NAME                             = 1044,
    STATUS_WARN_CONF_FILE_PARM_ALREADY_EXISTS                     = 1045,
    STATUS_WARN_NO_VALID_REVISION_STATEMENTS_FOUND                = 1046,
    STATUS_WARN_DEPENDENCY_FILE_HAS_ERRORS                        = 1047,
    /* Warning counterpart of the user error 384, which rejects mandatory objects at the top level.
       The two differ in class, 4 against 3. */
    STATUS_WARN_TOP_LEVEL_OBJECT_IS_MANDATORY                     = 1048,
    STATUS_WARN_FILE_NAME_DOES_NOT_MATCH_SUB_MODULE_NAME          = 1049,
    STATUS_WARN_UNIQUE_CONDITIONS_MISMATCH                        = 1050,
    STATUS_WARN_REENTRANT_CALL_DETECTED_RETRY                     = 1051,
    STATUS_WARN_XPATH_COMPARE_VALUE_INVALID_FOR_YANG_TYPE         = 1052,
    STATUS_WARN_XPATH_COMPARING_DIFFERENT_YANG_OBJECT_TYPES       = 1053,
    STATUS_WARN_REVISION_DATE_HAS_ALREADY_BEEN_USED               = 1054,
    STATUS_WARN_NON_CONFIG_OBJECT_REFERENCED_IN_CONFIG_NODE_XPATH = 1055,
    STATUS_WARN_MANDATORY_NODES_NOT_ALLOWED_IN_EXTERNAL_AUGMENTS  = 1056,
    STATUS_WARN_SELF_REFERENCING_XPATH_EXPRESSION                 = 1057,
    STATUS_WARN_REFERENCING_XPATH_NODE_REMOVED_FOR_WHEN_STMT      = 1058,
    /* An edge in three respects. It is the last number of the warning class, the last one the
       catalogue printers write, and the first after the run accepted by is_yang_warning, which
       gives false for it. A further warning at 1060 would be classed as information and left out
       of the printed catalogue. */
    STATUS_WARN_EXTERNAL_YANG_STATEMENT_IGNORED                   = 1059,

    /* Information (class 5) */
    STATUS_INFO_INVALID_CLI_VALUE                                 = 2000,
    /* Not zero, so a plain comparison with STATUS_OK treats a skipped item as a failure. Callers
       that regard skipping as normal must test for this code or for class 5. */
    STATUS_SKIPPED                                            = 2001,
    /* The highest named code, well inside 16 bits. Like 2000 and 2001 it lies above 1059, so the
       catalogue printers do not write it. */
    STATUS_CANCELED                                           = 2002,
};

/* Error classes returned by get_errtyp, derived from the code's range alone. */
enum status_class {
    /* Code 0 is the sole member, so testing the class against 0 gives the same answer as testing
       the code against 0. */
    STATUS_CLASS_NONE     = 0, /* success */
    /* The one class whose range matches its named codes exactly, with no unnamed numbers inside
       it. */
    STATUS_CLASS_INTERNAL = 1, /* 1 to 18 */
    /* The range begins well below the first named code, 100. An unnamed number such as 50 is still
       reported as class 2. */
    STATUS_CLASS_SYSTEM   = 2, /* 19 to 123 */
    /* Unnamed numbers are included at the lower end, so 150 gives 3 even though the named codes
       begin at 200. */
    STATUS_CLASS_USER     = 3, /* 124 to 439 */
    /* Class numbers are not a severity scale: a warning is 4 and an internal error is 1. To pick
       out failures, test for classes 1 to 3; a test for nonzero also takes in warnings and
       information. */
    STATUS_CLASS_WARN     = 4, /* 440 to 1059 */
    /* Open at the top, so it catches every remaining 16-bit value up to 65535. A corrupted or
       wrapped code can therefore show up as information instead of an error. */
    STATUS_CLASS_INFO     = 5  /* 1060 and above */
};

/* Catalogue lookups: pure, lock-free, callable from any thread. */

/* The code's static text; "--" for a code without one. Never NULL. */
STATUS_EXPORT const char *get_error_string(status_t res);
/* The code's class (enum status_class) from its range alone. */
STATUS_EXPORT uint32_t get_errtyp(status_t res);
/* True exactly for 1001, 1009 and 1011 to 1058. */
STATUS_EXPORT bool is_yang_warning(status_t res);

/* Internal-error recorder. Thread-safe: a lock guards the stack and the count. */

/* Records (log level 0) or logs at once (any other level) an internal error met at
 * filename:linenum, counts it, and returns status unchanged. Up to 15 errors are kept;
 * later ones are only counted. */
STATUS_EXPORT status_t set_error(const char *filename, int linenum, status_t status, int detail);
/* Empties the stack; keeps the count. */
STATUS_EXPORT void clear_errors(void);
/* Empties and zeroes the stack and resets the count. */
STATUS_EXPORT void status_init(void);
/* Same as clear_errors. */
STATUS_EXPORT void status_cleanup(void);
/* Logs every recorded error; changes nothing. */
STATUS_EXPORT void print_errors(void);
/* Logs the count when it is not zero, then resets it. */
STATUS_EXPORT void print_error_count(void);

/* Maps the calling thread's errno to a status; unknown values give 274. */
STATUS_EXPORT status_t errno_to_status(void);

/* Write the catalogue (0 to 1059) to the log, as a table and as "code@text" lines. */
STATUS_EXPORT void print_error_messages(void);
/* Each line splits at its first "@": the number before it contains none, whereas the text after it
   may be kept whole. The function takes no destination and returns no result, so the output goes
   where the log goes and a caller cannot learn from it whether writing worked. */
STATUS_EXPORT void print_lang_error_messages(void);

#ifdef __cplusplus
}
#endif

#endif
