# Mirelta on the ALL leukaemia data (Bioconductor package ALL): B-cell
# samples with the BCR/ABL fusion against those without a molecular
# abnormality (NEG, the reference), all 12625 probe sets. Compares the top
# 100 with limma's moderated t ranking and writes the fit's plot to
# demo-out/.
suppressPackageStartupMessages({
  library(Mirelta)
  library(ALL)
  library(limma)
})

data(ALL)
keep <- startsWith(as.character(ALL$BT), "B") &
  ALL$mol.biol %in% c("BCR/ABL", "NEG")
eset <- ALL[, keep]
group <- factor(as.character(eset$mol.biol), levels = c("NEG", "BCR/ABL"))
cat(sprintf("ALL: %d probe sets; %d NEG and %d BCR/ABL B-cell samples\n\n",
            nrow(eset), sum(group == "NEG"), sum(group == "BCR/ABL")))

# 10000 sweeps of the 12625 genes take about a minute on one core.
set.seed(1)
seconds <- system.time(
  fit <- mirelta(eset, group = group, nIter = 10000, progress = TRUE)
)[["elapsed"]]
cat(sprintf("\nsampling took %.1f s\n\n", seconds))
print(fit)

cat("\nTop genes:\n")
print(topGenes(fit), digits = 3)

design <- model.matrix(~ group)
limmaTop <- topTable(eBayes(lmFit(eset, design)), coef = "groupBCR/ABL",
                     number = 100)
mireltaTop <- topGenes(fit, 100)
common <- intersect(rownames(mireltaTop), rownames(limmaTop))
cat(sprintf("\nTop 100 of Mirelta and of limma (moderated t) share %d genes\n",
            length(common)))
cat(sprintf("Mirelta's top 100: probabilities from %.3g to %.3g, Bayesian FDR %.3g\n",
            min(mireltaTop$Prob), max(mireltaTop$Prob), mireltaTop$BFDR[100]))

dir.create("demo-out", showWarnings = FALSE)
png(file.path("demo-out", "all-bcrabl-vs-neg.png"), width = 1200, height = 900,
    res = 130)
plot(fit)
invisible(dev.off())
cat("plot written to", normalizePath(file.path("demo-out", "all-bcrabl-vs-neg.png")),
    "\n")
