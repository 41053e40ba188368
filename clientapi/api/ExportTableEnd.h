/* Ends a use of the export table: its row macros are undefined again. */
#undef QIVO_EXPORT
#undef QIVO_SOF_EXPORT
#undef QIVO_INIT_EXPORT
#undef QIVO_FINALIZE_EXPORT
#undef QIVO_FREE_EXPORT
#undef QIVO_PORT_EXPORT
