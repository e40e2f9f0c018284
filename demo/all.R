# Mirelta on the ALL leukaemia data (Bioconductor package ALL): B-cell
# samples with the BCR/ABL fusion against those without a molecular
# abnormality (NEG, the reference), all 12625 probe sets. The groups come
# from the ExpressionSet's own annotation (column mol.biol), as in a limma
# workflow. Compares the top 100 with limma's moderated t ranking and writes
# the fit's volcano and MA plots to demo-out/.
# Numbers in fixed notation: a Bayesian FDR of 0 prints as 0.
options(scipen = 10)
suppressPackageStartupMessages({
  library(Mirelta)
  library(ALL)
  library(limma)
})

data(ALL)
keep <- startsWith(as.character(ALL$BT), "B") &
  ALL$mol.biol %in% c("BCR/ABL", "NEG")
eset <- ALL[, keep]
# The reference group is the first level.
eset$mol.biol <- factor(as.character(eset$mol.biol), levels = c("NEG", "BCR/ABL"))
cat(sprintf("ALL: %d probe sets; %d NEG and %d BCR/ABL B-cell samples\n\n",
            nrow(eset), sum(eset$mol.biol == "NEG"), sum(eset$mol.biol == "BCR/ABL")))

# The default model, run until every probability is precise to 0.002: under a second.
set.seed(1)
seconds <- system.time(
  fit <- mirelta(eset, "mol.biol")
)[["elapsed"]]
cat(sprintf("\nthe run took %.1f s\n\n", seconds))
print(fit)

cat("\nTop genes:\n")
print(topGenes(fit), digits = 3)

cat("\nGenes called at a Bayesian FDR of 0.05 (-1 down, 1 up in BCR/ABL):\n")
print(table(decideGenes(fit, fdr = 0.05)))

design <- model.matrix(~ mol.biol, data = Biobase::pData(eset))
limmaFit <- eBayes(lmFit(eset, design))
limmaTop <- topTable(limmaFit, coef = "mol.biolBCR/ABL", number = 100)
limmaCalls <- sum(topTable(limmaFit, coef = "mol.biolBCR/ABL", number = Inf)$adj.P.Val <= 0.05)
mireltaTop <- topGenes(fit, 100)
mireltaCalls <- sum(decideGenes(fit, fdr = 0.05) != 0)
common <- intersect(rownames(mireltaTop), rownames(limmaTop))
cat("\nCalls at a false discovery rate of 0.05 and the top 100 of each:\n")
print(data.frame(calls = c(mireltaCalls, limmaCalls),
                 row.names = c("Mirelta (Bayesian FDR)", "limma (moderated t, BH)")))
cat(sprintf("Top 100 of Mirelta and of limma share %d genes\n", length(common)))
cat(sprintf("Mirelta's top 100: probabilities from %.3g to %.3g, Bayesian FDR %.3g\n",
            min(mireltaTop$Prob), max(mireltaTop$Prob), mireltaTop$BFDR[100]))

dir.create("demo-out", showWarnings = FALSE)
for (type in c("volcano", "ma")) {
  file <- file.path("demo-out", sprintf("all-bcrabl-vs-neg-%s.png", type))
  png(file, width = 1200, height = 900, res = 130)
  plot(fit, type = type)
  invisible(dev.off())
  cat("plot written to", normalizePath(file), "\n")
}
