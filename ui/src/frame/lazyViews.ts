import { lazy } from "react";

// The larger views arrive as their own chunks the first time they are shown; the
// import brings each chunk's dependencies (and style sheet) along before it runs.
export const DiskAnalyzer = lazy(() => import("../views/DiskAnalyzer/DiskAnalyzer"));
export const DiskCleanup = lazy(() => import("../views/DiskCleanup/DiskCleanup"));
export const ServicesHub = lazy(() => import("../views/ServicesHub/ServicesHub"));
export const SubscriptionUsage = lazy(() => import("../views/SubscriptionUsage/SubscriptionUsage"));
export const UninstallHub = lazy(() => import("../views/UninstallHub/UninstallHub"));
