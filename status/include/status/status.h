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

#define STATUS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t status_t;

/* Every catalogued code by name. Other code may name a code by its number as well; the
 * numbers are fixed and never reused. */
enum status_code {
    /* Success and internal errors (class 0 and 1) */
    NO_ERR                                                     = 0,
    ERR_INTERNAL_EOF_REACHED                                   = 1,
    ERR_INTERNAL_PTR                                           = 2,
    ERR_INTERNAL_MEM                                           = 3,
    ERR_INTERNAL_VAL                                           = 4,
    ERR_INTERNAL_BUFF                                          = 5,
    ERR_INTERNAL_INVALID_QUEUE_DELETION                        = 6,
    ERR_INTERNAL_WRONG_INIT_SEQUENCE                           = 7,
    ERR_INTERNAL_QUEUE_NODE_NOT_HEADER                         = 8,
    ERR_INTERNAL_QUEUE_NODE_NOT_DATA                           = 9,
    ERR_INTERNAL_INVALID_QUEUE_HEADER                          = 10,
    ERR_INTERNAL_ENTRY_ALREADY_QUEUED                          = 11,
    ERR_INTERNAL_TOO_MANY_ENTRIES                              = 12,
    ERR_INTERNAL_LIBXML2_OPERATION_FAILED                      = 13,
    ERR_INTERNAL_RWLOCK                                        = 14,
    ERR_INTERNAL_MUTEX                                         = 15,
    ERR_INTERNAL_HEAP_CHECK                                    = 16,
    ERR_INTERNAL_SPIN_LOCK                                     = 17,
    ERR_INTERNAL_GENERAL                                       = 18,

    /* System errors (class 2) */
    ERR_SYS_CANNOT_OPEN_FILE                                   = 100,
    ERR_SYS_CANNOT_READ_FILE                                   = 101,
    ERR_SYS_CANNOT_CLOSE_FILE                                  = 102,
    ERR_SYS_CANNOT_WRITE_FILE                                  = 103,
    ERR_SYS_CANNOT_CHANGE_DIRECTORY                            = 104,
    ERR_SYS_CANNOT_STAT_FILE                                   = 105,
    ERR_SYS_BUFFER_OVERFLOW_ERROR                              = 106,
    ERR_SYS_CANNOT_DELETE_FILE                                 = 107,
    ERR_SYS_CANNOT_ACCESS_FILE                                 = 108,
    ERR_SYS_DB_CONNECT_FAILED                                  = 109,
    ERR_SYS_DB_ENTRY_EXISTS                                    = 110,
    ERR_SYS_DB_NOT_FOUND                                       = 111,
    ERR_SYS_DB_QUERY_FAILED                                    = 112,
    ERR_SYS_DB_DELETE_FAILED                                   = 113,
    ERR_SYS_WRONG_CHECKSUM                                     = 114,
    ERR_SYS_WRONG_TAG_TYPE                                     = 115,
    ERR_SYS_DB_READ_FAILED                                     = 116,
    ERR_SYS_DB_WRITE_FAILED                                    = 117,
    ERR_SYS_DB_INIT_FAILED                                     = 118,
    ERR_SYS_BEEP_INIT_FAILED                                   = 119,
    ERR_SYS_BEEP_INIT_NC_FAILED                                = 120,
    ERR_SYS_XML_READER_INTERNAL                                = 121,
    ERR_SYS_OPEN_DIRECTORY_FAILED                              = 122,
    ERR_SYS_READ_DIRECTORY_FAILED                              = 123,

    /* User and protocol errors (class 3) */
    ERR_NCX_NO_CONFIG_FILE                                     = 200,
    ERR_NCX_NO_SOURCE_FILE                                     = 201,
    ERR_NCX_POST_READ_INPUT                                    = 202,
    ERR_NCX_BAD_DRIVE                                          = 203,
    ERR_NCX_BAD_PATH                                           = 204,
    ERR_NCX_BAD_FILENAME                                       = 205,
    ERR_NCX_DUPLICATE_VALUE_PAIR                               = 206,
    ERR_NCX_PAGE_NOT_HANDLED                                   = 207,
    ERR_NCX_PAGE_ACCESS_DENIED                                 = 208,
    ERR_NCX_MISSING_FORM_PARAMS                                = 209,
    ERR_NCX_INVALID_FORM_STATE                                 = 210,
    ERR_NCX_DUPLICATE_NAMESPACE                                = 211,
    ERR_NCX_XML_READER_START_FAILED                            = 212,
    ERR_NCX_XML_READER_READ_FAILED                             = 213,
    ERR_NCX_WRONG_XML_NODE_TYPE                                = 214,
    ERR_NCX_XML_READER_NULL_NAME                               = 215,
    ERR_NCX_XML_READER_NULL_VALUE                              = 216,
    ERR_NCX_XML_READER_WRONG_NAME                              = 217,
    ERR_NCX_XML_READER_WRONG_VALUE                             = 218,
    ERR_NCX_XML_READER_WRONG_ELEMENT                           = 219,
    ERR_NCX_XML_READER_EXTRA_NODES                             = 220,
    ERR_NCX_XML_READER_EOF                                     = 221,
    ERR_NCX_WRONG_LENGTH                                       = 222,
    ERR_NCX_ENTRY_EXISTS                                       = 223,
    ERR_NCX_DUPLICATE_ENTRY                                    = 224,
    ERR_NCX_NOT_FOUND                                          = 225,
    ERR_NCX_MISSING_FILE                                       = 226,
    ERR_NCX_UNKNOWN_PARAMETER                                  = 227,
    ERR_NCX_INVALID_NAME                                       = 228,
    ERR_NCX_UNKNOWN_NAMESPACE                                  = 229,
    ERR_NCX_WRONG_NAMESPACE                                    = 230,
    ERR_NCX_WRONG_DATA_TYPE                                    = 231,
    ERR_NCX_WRONG_VALUE                                        = 232,
    ERR_NCX_MISSING_PARAMETER                                  = 233,
    ERR_NCX_EXTRA_PARAMETER                                    = 234,
    ERR_NCX_EMPTY_VALUE                                        = 235,
    ERR_NCX_MODULE_NOT_FOUND                                   = 236,
    ERR_NCX_MAX_LENGTH_EXCEEDED                                = 237,
    ERR_NCX_INVALID_TOKEN                                      = 238,
    ERR_NCX_UNENDED_QUOTED_STRING                              = 239,
    ERR_NCX_READ_FAILED                                        = 240,
    ERR_NCX_INVALID_NUMBER                                     = 241,
    ERR_NCX_INVALID_HEX_NUMBER                                 = 242,
    ERR_NCX_INVALID_REAL_NUMBER                                = 243,
    ERR_NCX_EOF_REACHED                                        = 244,
    ERR_NCX_WRONG_TOKEN_TYPE                                   = 245,
    ERR_NCX_WRONG_TOKEN_VALUE                                  = 246,
    ERR_NCX_BUFFER_OVERFLOW                                    = 247,
    ERR_NCX_INVALID_RANGE                                      = 248,
    ERR_NCX_OVERLAPPING_RANGE                                  = 249,
    ERR_NCX_DEFINITION_NOT_FOUND                               = 250,
    ERR_NCX_DEFINITION_SEGMENT_NOT_FOUND                       = 251,
    ERR_NCX_TYPE_NOT_ALLOWED_IN_INDEX                          = 252,
    ERR_NCX_INDEX_TYPE_NOT_FOUND                               = 253,
    ERR_NCX_TYPE_NOT_MDATA                                     = 254,
    ERR_NCX_META_DATA_NOT_ALLOWED                              = 255,
    ERR_NCX_TOP_NOT_FOUND                                      = 256,
    ERR_NCX_RESOURCE_IN_USE                                    = 257,
    ERR_NCX_INVALID_VALUE                                      = 258,
    ERR_NCX_TOO_BIG                                            = 259,
    ERR_NCX_MISSING_ATTRIBUTE                                  = 260,
    ERR_NCX_BAD_ATTRIBUTE                                      = 261,
    ERR_NCX_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE                    = 262,
    ERR_NCX_MISSING_ELEMENT                                    = 263,
    ERR_NCX_BAD_ELEMENT                                        = 264,
    ERR_NCX_UNKNOWN_OR_UNEXPECTED_ELEMENT                      = 265,
    ERR_NCX_UNKNOWN_NAMESPACE_266                              = 266,
    ERR_NCX_ACCESS_DENIED                                      = 267,
    ERR_NCX_LOCK_DENIED                                        = 268,
    ERR_NCX_RESOURCE_DENIED                                    = 269,
    ERR_NCX_ROLLBACK_FAILED                                    = 270,
    ERR_NCX_DATA_EXISTS                                        = 271,
    ERR_NCX_DATA_MISSING                                       = 272,
    ERR_NCX_OPERATION_NOT_SUPPORTED                            = 273,
    ERR_NCX_OPERATION_FAILED                                   = 274,
    ERR_NCX_PARTIAL_OPERATION                                  = 275,
    ERR_NCX_WRONG_NAMESPACE_276                                = 276,
    ERR_NCX_WRONG_NODE_DEPTH                                   = 277,
    ERR_NCX_WRONG_OWNER                                        = 278,
    ERR_NCX_WRONG_ELEMENT                                      = 279,
    ERR_NCX_WRONG_ORDER                                        = 280,
    ERR_NCX_EXTRA_NODE                                         = 281,
    ERR_NCX_WRONG_NODE_TYPE                                    = 282,
    ERR_NCX_EXPECTING_COMPLEX_NODE_TYPE                        = 283,
    ERR_NCX_EXPECTING_STRING_NODE_TYPE                         = 284,
    ERR_NCX_WRONG_DATA_TYPE_285                                = 285,
    ERR_NCX_WRONG_DATA_VALUE                                   = 286,
    ERR_NCX_INVALID_NUMBER_LENGTH                              = 287,
    ERR_NCX_VALUE_NOT_IN_RANGE                                 = 288,
    ERR_NCX_WRONG_NUMBER_TYPE                                  = 289,
    ERR_NCX_INVALID_ENUM_VALUE                                 = 290,
    ERR_NCX_VALUE_NOT_IN_SET                                   = 291,
    ERR_NCX_EXTRA_LIST_STRING_FOUND                            = 292,
    ERR_NCX_UNKNOWN_OBJECT                                     = 293,
    ERR_NCX_EXTRA_PARAMETER_INSTANCE                           = 294,
    ERR_NCX_EXTRA_CASE_IN_CHOICE                               = 295,
    ERR_NCX_MISSING_MANDATORY_CHOICE                           = 296,
    ERR_NCX_WRONG_CONFIG_STATE                                 = 297,
    ERR_NCX_UNKNOWN_APPLICATION                                = 298,
    ERR_NCX_UNKNOWN_DATA_TYPE                                  = 299,
    ERR_NCX_ACCESS_CONTROL_VIOLATION                           = 300,
    ERR_NCX_CONFIG_LOCKED                                      = 301,
    ERR_NCX_WRONG_CONFIG_STATE_302                             = 302,
    ERR_NCX_MAX_ACCESS_EXCEEDED                                = 303,
    ERR_NCX_WRONG_INDEX_TYPE                                   = 304,
    ERR_NCX_WRONG_INSTANCE_TYPE                                = 305,
    ERR_NCX_MISSING_INDEX_COMPONENT                            = 306,
    ERR_NCX_CONFIG_NOT_FOUND                                   = 307,
    ERR_NCX_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND                   = 308,
    ERR_NCX_REQUIRED_ATTRIBUTE_NOT_FOUND                       = 309,
    ERR_NCX_REQUIRED_VALUE_INSTANCE_NOT_FOUND                  = 310,
    ERR_NCX_EXTRA_VALUE_INSTANCE_S_FOUND                       = 311,
    ERR_NCX_TARGET_IS_READ_ONLY                                = 312,
    ERR_NCX_INVALID_PATTERN                                    = 313,
    ERR_NCX_WRONG_VERSION                                      = 314,
    ERR_NCX_CONNECT_FAILED                                     = 315,
    ERR_NCX_UNKNOWN_HOST                                       = 316,
    ERR_NCX_SESSION_FAILED                                     = 317,
    ERR_NCX_AUTHENTICATION_FAILED                              = 318,
    ERR_NCX_END_OF_COMMENT_NOT_FOUND                           = 319,
    ERR_NCX_INVALID_STRING_CONCATENATION                       = 320,
    ERR_NCX_IMPORT_NOT_FOUND                                   = 321,
    ERR_NCX_MISSING_TYPE_SUB_SECTION                           = 322,
    ERR_NCX_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE              = 323,
    ERR_NCX_SPECIFIED_REFINEMENT_NOT_ALLOWED                   = 324,
    ERR_NCX_DEFINITION_LOOP_DETECTED                           = 325,
    ERR_NCX_DEFAULT_CASE_MANDATORY                             = 326,
    ERR_NCX_IMPORT_LOOP                                        = 327,
    ERR_NCX_INCLUDE_LOOP                                       = 328,
    ERR_NCX_EXPECTING_MODULE                                   = 329,
    ERR_NCX_EXPECTING_SUBMODULE                                = 330,
    ERR_NCX_UNDEFINED_PREFIX                                   = 331,
    ERR_NCX_IMPORTED_MODULE_HAS_ERRORS                         = 332,
    ERR_NCX_PATTERN_MATCH_FAILED                               = 333,
    ERR_NCX_INVALID_DATA_TYPE_CHANGE                           = 334,
    ERR_NCX_MANDATORY_OBJECT_NOT_ALLOWED                       = 335,
    ERR_NCX_UNIQUE_STMT_TEST_FAILED                            = 336,
    ERR_NCX_MAX_ELEMENTS_EXCEEDED                              = 337,
    ERR_NCX_MIN_ELEMENTS_NOT_REACHED                           = 338,
    ERR_NCX_MUST_STMT_TEST_FAILED                              = 339,
    ERR_NCX_DATA_RESTRICTION_VIOLATION                         = 340,
    ERR_NCX_MISSING_INSTANCE_FOR_INSERT_OPERATION              = 341,
    ERR_NCX_OBJECT_NOT_CONFIG                                  = 342,
    ERR_NCX_INVALID_CONDITIONAL_OBJECT                         = 343,
    ERR_NCX_USING_OBSOLETE_DEFINITION                          = 344,
    ERR_NCX_INVALID_AUGMENT_TARGET                             = 345,
    ERR_NCX_DUPLICATE_REFINE_SUB_CLAUSE                        = 346,
    ERR_NCX_INVALID_DEVIATE_SUB_CLAUSE                         = 347,
    ERR_NCX_INVALID_XPATH_EXPRESSION_SYNTAX                    = 348,
    ERR_NCX_INVALID_INSTANCE_IDENTIFIER_SYNTAX                 = 349,
    ERR_NCX_REQUIRE_INSTANCE_TEST_FAILED                       = 350,
    ERR_NCX_KEY_OR_SELECT_ATTRIBUTE_NOT_ALLOWED                = 351,
    ERR_NCX_INVALID_UNIQUE_STMT_NODE                           = 352,
    ERR_NCX_INVALID_DUPLICATE_IMPORT_STMT                      = 353,
    ERR_NCX_INVALID_DUPLICATE_INCLUDE_STMT                     = 354,
    ERR_NCX_AMBIGUOUS_COMMAND                                  = 355,
    ERR_NCX_UNKNOWN_MODULE                                     = 356,
    ERR_NCX_UNKNOWN_VERSION                                    = 357,
    ERR_NCX_VALUE_NOT_SUPPORTED                                = 358,
    ERR_NCX_LEAFREF_PATH_LOOP                                  = 359,
    ERR_NCX_VARIABLE_NOT_FOUND                                 = 360,
    ERR_NCX_VARIABLE_IS_READ_ONLY                              = 361,
    ERR_NCX_DECIMAL64_BASE_NUMBER_OVERFLOW                     = 362,
    ERR_NCX_DECIMAL64_FRACTION_PRECISION_OVERFLOW              = 363,
    ERR_NCX_WHEN_STMT_TESTED_FALSE                             = 364,
    ERR_NCX_NO_MATCHES_FOUND                                   = 365,
    ERR_NCX_MISSING_REFINE_TARGET                              = 366,
    ERR_NCX_CANDIDATE_NEEDS_DISCARD                            = 367,
    ERR_NCX_TIMEOUT_OCCURRED                                   = 368,
    ERR_NCX_MULTIPLE_MODULE_REVISIONS_EXIST                    = 369,
    ERR_NCX_XPATH_RESULT_NOT_A_NODESET                         = 370,
    ERR_NCX_XPATH_NODE_SET_RESULT_IS_EMPTY                     = 371,
    ERR_NCX_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK                = 372,
    ERR_NCX_CONFIRMED_COMMIT_PENDING                           = 373,
    ERR_NCX_CANNOT_DIRECTLY_LOAD_A_SUBMODULE                   = 374,
    ERR_NCX_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT                 = 375,
    ERR_NCX_CANNOT_WRITE_TO_THIS_CONFIGURATION_DIRECTLY        = 376,
    ERR_NCX_YANG_FILE_MISSING_RIGHT_BRACE                      = 377,
    ERR_NCX_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED       = 378,
    ERR_NCX_BASE_1_1_PROTOCOL_NOT_ENABLED                      = 379,
    ERR_NCX_PERSISTENT_CONFIRMED_COMMIT_NOT_ACTIVE             = 380,
    ERR_NCX_MULTIPLE_MATCHES_FOUND                             = 381,
    ERR_NCX_NO_SCHEMA_DEFAULT_FOR_THIS_NODE                    = 382,
    ERR_NCX_EXPECTED_KEY_LEAF_IN_LIST                          = 383,
    ERR_NCX_TOP_LEVEL_MANDATORY_OBJECTS_ARE_NOT_ALLOWED        = 384,
    ERR_NCX_UNKNOWN_RESOURCE                                   = 385,
    ERR_NCX_UNENDED_CONFIG_LINE_BLOCK                          = 386,
    ERR_NCX_UNKNOWN_RESOURCE_INSTANCE                          = 388,
    ERR_NCX_INPUT_DATA_NOT_EXPECTED                            = 389,
    ERR_NCX_METHOD_NOT_ALLOWED                                 = 390,
    ERR_NCX_QUERY_PARAMETER_NOT_ALLOWED_FOR_METHOD             = 391,
    ERR_NCX_EDIT_PRE_CONDITION_FAILED                          = 392,
    ERR_NCX_HEADER_NOT_ALLOWED                                 = 393,
    ERR_NCX_RUNNING_CONFIG_HAS_VALIDATION_ERRORS               = 394,
    ERR_NCX_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE             = 395,
    ERR_NCX_MODULE_IS_IMPORTED_BY_OTHER_MODULES                = 396,
    ERR_NCX_RESTRICTED_MODULE_CANNOT_BE_UNLOADED               = 397,
    ERR_NCX_IO_SELECT_CALL_FAILED                              = 399,
    ERR_NCX_SESSION_DROPPED                                    = 400,
    ERR_NCX_MEDIA_TYPE_NOT_IN_RANGE                            = 401,
    ERR_NCX_NOT_ACCEPTABLE                                     = 402,
    ERR_NCX_UNPROCESSABLE_DATA                                 = 403,
    ERR_NCX_UNKNOWN_QUERY_PARAMETER                            = 404,
    ERR_NCX_MISSING_ACCEPT_HEADER                              = 405,
    ERR_NCX_PASSWORD_IS_TOO_SHORT                              = 406,
    ERR_NCX_MISSING_INPUT_DATA                                 = 407,
    ERR_NCX_VALUE_DISABLED_BY_IF_FEATURE_STMT                  = 408,
    ERR_NCX_WHEN_STMT_NOT_ALLOWED_ON_KEY_LEAF                  = 409,
    ERR_NCX_IF_FEATURE_STMT_NOT_ALLOWED_ON_KEY_LEAF            = 410,
    ERR_NCX_INVALID_XML_RESPONSE_WOULD_BE_RETURNED             = 411,
    ERR_NCX_JSON_ENCODING_NOT_YET_SUPPORTED                    = 412,
    ERR_NCX_MISSING_DATA_DEFINITION_STATEMENT                  = 413,
    ERR_NCX_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE            = 414,
    ERR_NCX_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING    = 415,
    ERR_NCX_INVALID_STATUS_FOR_CHILD_NODE                      = 416,
    ERR_NCX_CONFIGURATION_TEMPLATE_NOT_FOUND                   = 417,
    ERR_NCX_PROGRAM_IS_SHUTTING_DOWN                           = 418,
    ERR_NCX_NOTIFICATIONS_ARE_NOT_ENABLED                      = 419,
    ERR_NCX_MAINTENANCE_MODE_ACTIVE                            = 420,
    ERR_NCX_DSCP_UNAVAILABLE                                   = 421,
    ERR_NCX_ENCODING_UNSUPPORTED                               = 422,
    ERR_NCX_FILTER_UNAVAILABLE                                 = 423,
    ERR_NCX_FILTER_UNSUPPORTED                                 = 424,
    ERR_NCX_INSUFFICIENT_RESOURCES                             = 425,
    ERR_NCX_NO_SUCH_SUBSCRIPTION                               = 426,
    ERR_NCX_REPLAY_UNSUPPORTED                                 = 427,
    ERR_NCX_STREAM_UNAVAILABLE                                 = 428,
    ERR_NCX_CANNOT_EXCLUDE_CHANGES                             = 429,
    ERR_NCX_DATASTORE_NOT_SUBSCRIBABLE                         = 430,
    ERR_NCX_NO_SUCH_SUBSCRIPTION_RESYNCH                       = 431,
    ERR_NCX_ON_CHANGE_UNSUPPORTED                              = 432,
    ERR_NCX_ON_CHANGE_SYNCH_UNSUPPORTED                        = 433,
    ERR_NCX_PERIOD_UNSUPPORTED                                 = 434,
    ERR_NCX_UPDATE_TOO_BIG                                     = 435,
    ERR_NCX_SYNC_TOO_BIG                                       = 436,
    ERR_NCX_UNCHANGING_SELECTION                               = 437,
    ERR_NCX_NESTED_EDIT_OPERATION_NOT_SUPPORTED                = 438,
    ERR_NCX_MALFORMED_RPC_REQUEST_RECEIVED                     = 439,

    /* Warnings (class 4) */
    ERR_WARN_DUPLICATE_SOURCE                                  = 1000,
    ERR_WARN_INCLUDE_FILE_NOT_FOUND                            = 1001,
    ERR_WARN_INVALID_COMMAND_LINE_VALUE                        = 1002,
    ERR_WARN_INVALID_COMMAND_LINE_OPTION                       = 1003,
    ERR_WARN_COMMAND_LINE_OPTION_UNKNOWN                       = 1004,
    ERR_WARN_INVALID_COMMAND_LINE_SYNTAX                       = 1005,
    ERR_WARN_MISSING_COMMAND_LINE_VALUE                        = 1006,
    ERR_WARN_INVALID_FORM_INPUT                                = 1007,
    ERR_WARN_INVALID_FORM                                      = 1008,
    ERR_WARN_NO_INSTANCE_FOUND                                 = 1009,
    ERR_WARN_SESSION_CLOSED_BY_REMOTE_PEER                     = 1010,
    ERR_WARN_DUPLICATE_IMPORT                                  = 1011,
    ERR_WARN_DUPLICATE_IMPORT_WITH_DIFFERENT_PREFIX_VALUE      = 1012,
    ERR_WARN_LOCAL_TYPEDEF_NOT_USED                            = 1013,
    ERR_WARN_LOCAL_GROUPING_NOT_USED                           = 1014,
    ERR_WARN_IMPORT_NOT_USED                                   = 1015,
    ERR_WARN_DUPLICATE_UNIQUE_STMT_ARGUMENT                    = 1016,
    ERR_WARN_STATEMENT_IGNORED                                 = 1017,
    ERR_WARN_DUPLICATE_INCLUDE                                 = 1018,
    ERR_WARN_INCLUDE_NOT_USED                                  = 1019,
    ERR_WARN_REVISION_DATE_BEFORE_1970                         = 1020,
    ERR_WARN_REVISION_DATE_IN_THE_FUTURE                       = 1021,
    ERR_WARN_ENUM_VALUE_ORDER                                  = 1022,
    ERR_WARN_BIT_POSITION_ORDER                                = 1023,
    ERR_WARN_INVALID_STATUS_FOR_CHILD_NODE                     = 1024,
    ERR_WARN_DUPLICATE_AUGMENT_SIBLING                         = 1025,
    ERR_WARN_DUPLICATE_IF_FEATURE_STATEMENT                    = 1026,
    ERR_WARN_USING_DEPRECATED_DEFINITION                       = 1027,
    ERR_WARN_XPATH_OBJECT_PREDICATE_CHECK_LIMIT_REACHED        = 1028,
    ERR_WARN_EMPTY_XPATH_RESULT_IN_MUST_OR_WHEN_EXPR           = 1029,
    ERR_WARN_NO_ANCESTOR_NODE_AVAILABLE                        = 1030,
    ERR_WARN_NO_PARENT_NODE_AVAILABLE                          = 1031,
    ERR_WARN_NO_CHILD_NODE_AVAILABLE                           = 1032,
    ERR_WARN_NO_DESCENDANT_NODE_AVAILABLE                      = 1033,
    ERR_WARN_NO_NODES_AVAILABLE                                = 1034,
    ERR_WARN_BAD_REVISION_STMT_ORDER                           = 1035,
    ERR_WARN_DUPLICATE_PREFIX                                  = 1036,
    ERR_WARN_IDENTIFIER_LENGTH_EXCEEDED                        = 1037,
    ERR_WARN_DISPLAY_LINE_LENGTH_EXCEEDED                      = 1038,
    ERR_WARN_RECEIVED_UNKNOWN_CAPABILITY                       = 1039,
    ERR_WARN_INVALID_MODULE_CAPABILITY_URI                     = 1040,
    ERR_WARN_UNKNOWN_CHILD_NODE_USING_ANYXML                   = 1041,
    ERR_WARN_INVALID_VALUE_USED_FOR_PARM                       = 1042,
    ERR_WARN_CHANGING_OBJECT_TYPE_TO_STRING                    = 1043,
    ERR_WARN_USING_A_RESERVED_NAME                             = 1044,
    ERR_WARN_CONF_FILE_PARM_ALREADY_EXISTS                     = 1045,
    ERR_WARN_NO_VALID_REVISION_STATEMENTS_FOUND                = 1046,
    ERR_WARN_DEPENDENCY_FILE_HAS_ERRORS                        = 1047,
    ERR_WARN_TOP_LEVEL_OBJECT_IS_MANDATORY                     = 1048,
    ERR_WARN_FILE_NAME_DOES_NOT_MATCH_SUB_MODULE_NAME          = 1049,
    ERR_WARN_UNIQUE_CONDITIONS_MISMATCH                        = 1050,
    ERR_WARN_REENTRANT_CALL_DETECTED_RETRY                     = 1051,
    ERR_WARN_XPATH_COMPARE_VALUE_INVALID_FOR_YANG_TYPE         = 1052,
    ERR_WARN_XPATH_COMPARING_DIFFERENT_YANG_OBJECT_TYPES       = 1053,
    ERR_WARN_REVISION_DATE_HAS_ALREADY_BEEN_USED               = 1054,
    ERR_WARN_NON_CONFIG_OBJECT_REFERENCED_IN_CONFIG_NODE_XPATH = 1055,
    ERR_WARN_MANDATORY_NODES_NOT_ALLOWED_IN_EXTERNAL_AUGMENTS  = 1056,
    ERR_WARN_SELF_REFERENCING_XPATH_EXPRESSION                 = 1057,
    ERR_WARN_REFERENCING_XPATH_NODE_REMOVED_FOR_WHEN_STMT      = 1058,
    ERR_WARN_EXTERNAL_YANG_STATEMENT_IGNORED                   = 1059,

    /* Information (class 5) */
    ERR_INFO_INVALID_CLI_VALUE                                 = 2000,
    ERR_NCX_SKIPPED                                            = 2001,
    ERR_NCX_CANCELED                                           = 2002,
};

/* Error classes returned by get_errtyp, derived from the code's range alone. */
enum status_class {
    ERR_TYP_NONE     = 0, /* success */
    ERR_TYP_INTERNAL = 1, /* 1 to 18 */
    ERR_TYP_SYSTEM   = 2, /* 19 to 123 */
    ERR_TYP_USER     = 3, /* 124 to 439 */
    ERR_TYP_WARN     = 4, /* 440 to 1059 */
    ERR_TYP_INFO     = 5  /* 1060 and above */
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
STATUS_EXPORT status_t set_error(const char *filename, int linenum, status_t status, int sqlError);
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
STATUS_EXPORT void print_lang_error_messages(void);

#ifdef __cplusplus
}
#endif

#endif
