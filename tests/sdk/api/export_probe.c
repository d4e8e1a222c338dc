/* A library that exports one name of the interface and one that is not: the export check must
   refuse it. */
__attribute__((visibility("default"))) int ULVR_Probe(void)
{
    return 1;
}

__attribute__((visibility("default"))) int probe_helper(void)
{
    return 2;
}
