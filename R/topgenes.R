topGenes <- function(fit, n = 10, fdr = NULL) stop("not yet")
